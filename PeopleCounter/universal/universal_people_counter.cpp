/*
 * Turns the per-frame states of counted objects into alarms and keeps the counter's runtime
 * statistics and parameters. ProcessObject compares each object with the state last stored under
 * its id and, when its in/out flags or crossed-line list changed, queues an Incoming or Outgoing
 * alarm through AddAlarm. GetAlarms moves the queued alarms out to the caller. EndObjects queues a
 * "MovedOut" for every id that ever alarmed and forgets all ids. ProcessStatistics records the
 * queue sizes each call and logs the collected statistics only when IsStatisticsReportDue allows.
 */
#include "PeopleCounter/universal/universal_people_counter.h"

#include <iterator>
#include <sstream>
#include <stdexcept>

#include "CommonUtilities/ParameterAccess/load_parameters.h"
#include "CommonUtilities/ParameterAccess/parameter_profile.h"
#include "CommonUtilities/algorithm_support/kiv_exception.h"

namespace {

// The most line ids an alarm carries.
constexpr int kAlarmLinesLimit = Alarm::kMaxCrossedLines - 1;

// How many of an object's line ids can be read and carried on.
int CarriedLinesCount(int crossed_lines_count, const int* crossed_lines)
{
    // A null list carries nothing, whatever count the object claims.
    if (!crossed_lines)
        return 0;
    // The cap is one less than the alarm's array size, and a negative count becomes 0.
    return std::clamp(crossed_lines_count, 0, kAlarmLinesLimit);
}

// Which way the crossings went that turned the crossed-line list `before` into `after`: each entry
// that joined the list as +id, or left it having been -id, is a step inward (+1); one that joined
// as -id, or left having been +id, a step outward (-1). Entries in both lists, compared as a
// multiset, changed nothing.
int DirectionOfListChange(const int* before, int before_count, const int* after, int after_count)
{
    // `kept` pairs each `before` entry with at most one `after` entry, so duplicate ids match one
    // to one; `before_count` must not exceed kMaxCrossedLines. Example: before {3}, after {3, -5}:
    // 3 is paired and -5 joined, giving -1 (outward). Before {3, -5}, after {3}: -5 left, giving
    // +1 (inward).
    bool kept[Alarm::kMaxCrossedLines] = {};
    int direction = 0;
    for (int a = 0; a < after_count; ++a) {
        int b = 0;
        while (b < before_count && (kept[b] || before[b] != after[a])) ++b;
        if (b < before_count)
            kept[b] = true;
        else
            direction += (after[a] > 0) - (after[a] < 0);
    }
    for (int b = 0; b < before_count; ++b)
        if (!kept[b])
            direction -= (before[b] > 0) - (before[b] < 0);
    return direction;
}

}  // namespace

UniversalPeopleCounter::UniversalPeopleCounter(const std::string& algo_config,
                                               std::shared_ptr<BlockEntities::Log::ILog> log, double tilt_angle)
    : m_log(std::move(log)),
      m_stats(std::make_shared<BlockEntities::Stats::ReadableText>()),
      m_debug_interfaces(m_log, m_stats, nullptr),
      alarms_(AlarmVector::allocator_type(m_memory)),
      already_reported_ids_(8, std::hash<unsigned long long>(), std::equal_to<unsigned long long>(),
                            ObjectMemoryAllocator(m_memory)),
      m_algo_config(algo_config),
      m_start_time(boost::posix_time::microsec_clock::universal_time()),
      m_last_report_time(m_start_time)
{
    (void)tilt_angle;  // only the stereo analyser takes the tilt
    // The table starts with 8 buckets and rehashes once it holds more ids than buckets.
    already_reported_ids_.max_load_factor(1.0f);
    SetDebugInterfacesImpl(m_debug_interfaces);
}

UniversalPeopleCounter::~UniversalPeopleCounter() = default;

void UniversalPeopleCounter::InitImage(const kiv::VideoFormat& format)
{
    m_width = format.width;
    m_height = format.height;
}

void UniversalPeopleCounter::GetAlarms(AlarmVector& out)
{
    // The caller's vector is emptied even when no alarm is pending.
    out.clear();
    StatValueInt("requested alarms_", static_cast<long long>(alarms_.size()));
    // The caller's vector may draw from another pool than ours, so the alarms are moved, not swapped.
    out.insert(out.end(), std::make_move_iterator(alarms_.begin()), std::make_move_iterator(alarms_.end()));
    // The moved-from entries are dropped here, so the next call hands over only newer alarms.
    alarms_.clear();
}

void UniversalPeopleCounter::Release()
{
    // The counter must have been allocated with new; nothing may touch it after this call.
    delete this;
}

float UniversalPeopleCounter::GetChangedPixelsPercent() const
{
    throw std::runtime_error("Not implemented");
}

float UniversalPeopleCounter::GetMaximalPathInObjectRadius() const
{
    throw std::runtime_error("Not implemented");
}

void UniversalPeopleCounter::EndObjects(AlgoTimePoint time)
{
    // Only ids that raised an alarm get a "MovedOut"; after the clear, an id seen again starts
    // from a default state.
    for (const auto& [id, state] : already_reported_ids_)
        if (state.alarmed)
            AddMovedOutAlarm(static_cast<long long>(id), state, time);
    already_reported_ids_.clear();
}

void UniversalPeopleCounter::ProcessObject(const CountedObjectView& object, AlgoTimePoint time)
{
    // An object may be in or out, never both at once.
    KIV_CHECK(!(object.in && object.out), "UniversalCounterInAndOut_091226_101502");

    // A new id gets a default state here, so its first frame is compared with that default.
    PreviousObjectState& state = already_reported_ids_[static_cast<unsigned long long>(object.id)];
    const bool in_changed = state.in != object.in;
    const bool out_changed = state.out != object.out;
    const bool count_changed = state.crossed_lines_count != object.crossed_lines_count;

    const int carried = CarriedLinesCount(object.crossed_lines_count, object.crossed_lines);
    bool alarm_due = true;
    int type = kIncoming;
    // If only `in` flipped, the new `in` decides; if `out` flipped, alone or with `in`, the new
    // `out` decides.
    if (in_changed && !out_changed) {
        type = object.in ? kIncoming : kOutgoing;
    } else if (in_changed || out_changed) {
        type = object.out ? kOutgoing : kIncoming;
    } else if (count_changed) {
        // Only the list changed: the alarm goes the way of the crossing that changed it, so that a
        // person who turns back across a second line raises the alarm of the way back. Where the
        // changes cancel out, the out flag decides.
        const int direction =
            DirectionOfListChange(state.crossed_lines, std::clamp(state.crossed_lines_count, 0, kAlarmLinesLimit),
                                  object.crossed_lines, carried);
        if (direction != 0)
            type = direction > 0 ? kIncoming : kOutgoing;
        else
            type = object.out ? kOutgoing : kIncoming;
    } else {
        // No flag and no count changed: no alarm, though the state below is still rewritten.
        alarm_due = false;
    }

    state.in = object.in;
    state.out = object.out;
    // The raw count is stored, so a later change beyond the carried limit still counts as a
    // change.
    state.crossed_lines_count = object.crossed_lines_count;
    // Zero-filling the tail keeps ids of a longer earlier list from lingering into the next
    // comparison.
    std::fill(std::copy(object.crossed_lines, object.crossed_lines + carried, state.crossed_lines),
              std::end(state.crossed_lines), 0);

    if (!alarm_due)
        return;
    // This flag is what makes EndObjects raise a "MovedOut" for this id.
    state.alarmed = true;
    AddAlarm(object.id, type, time, object.height, object.crossed_lines_count, state.crossed_lines);
}

void UniversalPeopleCounter::AddMovedOutAlarm(long long id, const PreviousObjectState& state, AlgoTimePoint time)
{
    // A moved-out alarm carries height 0 and the last stored line ids.
    AddAlarm(id, kMovedOut, time, 0, state.crossed_lines_count, state.crossed_lines);
}

void UniversalPeopleCounter::AddAlarm(long long id, int type, AlgoTimePoint time, int height, int crossed_lines_count,
                                      const int* crossed_lines)
{
    // The alarm keeps the first ids only; the warning records how many were cut off.
    if (crossed_lines_count > kAlarmLinesLimit) {
        Log(kKivLogWarning) << "Object " << id << " crossed " << crossed_lines_count
                            << " lines; its alarm carries the first " << kAlarmLinesLimit << ".";
    }
    Alarm alarm;
    alarm.object_id = id;
    alarm.type = type;
    alarm.time = time;
    alarm.object_height = height;
    // Going through CarriedLinesCount again gives zero ids for a null list.
    alarm.crossed_lines_count = CarriedLinesCount(crossed_lines_count, crossed_lines);
    std::copy(crossed_lines, crossed_lines + alarm.crossed_lines_count, alarm.crossed_lines);
    alarms_.push_back(alarm);
}

bool UniversalPeopleCounter::IsStatisticsReportDue(long long seconds_since_report, long long seconds_since_start)
{
    // Due after 600 s without a report; during the first 99 s after start, already after 10 s.
    // Example: 50 s after start and 11 s since the last report, a report is due.
    return seconds_since_report > 600 || (seconds_since_report > 10 && seconds_since_start <= 99);
}

void UniversalPeopleCounter::ProcessStatistics()
{
    StatValueInt("already_reported_ids_", static_cast<long long>(already_reported_ids_.size()));
    StatValueInt("alarms_", static_cast<long long>(alarms_.size()));

    const boost::posix_time::ptime now = boost::posix_time::microsec_clock::universal_time();
    const long long since_report = (now - m_last_report_time).total_seconds();
    const long long since_start = (now - m_start_time).total_seconds();
    if (!IsStatisticsReportDue(since_report, since_start))
        return;
    m_last_report_time = now;
    Log(kKivLogInfo) << "Runtime stats: " << m_stats->GetReadableStatsAsMultilineString();
    // Clearing after the log makes each report cover only the interval since the previous one.
    m_stats->Clear();
}

void UniversalPeopleCounter::SetContextsAndDebugInterfaces()
{
    // Sets the contexts through the block tree first, then gives every IDebuggable in it this
    // block's debug interfaces.
    BlockEntities::TraverseSetContexts(this);
    BlockEntities::Traverse<BlockEntities::IDebuggable>(this, SetterOfDebugInterfacesIdenticalToMy());
}

void UniversalPeopleCounter::InitParams()
{
    // Loads the configuration into this block and its children, then traces two profiles: the
    // values that differ from their defaults, and all of them.
    ParamsLib::load_parameters(m_algo_config.c_str(), 0, this, m_log);
    std::ostringstream profile;
    profile << "<current-different-from-default>\n";
    GenerateProfile(profile, this, ParameterSetKind::kDifferentFromDefault);
    profile << "</current-different-from-default>\n\n<current-all>\n";
    GenerateProfile(profile, this, ParameterSetKind::kAll);
    profile << "</current-all>";
    Log(kKivLogTrace) << profile.str();
}
