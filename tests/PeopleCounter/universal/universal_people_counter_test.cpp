/*
 * Tests the alarm logic of UniversalPeopleCounter by feeding it hand-built object records instead
 * of images. AlarmLogicCounter turns image processing into a no-op, so each test calls ProcessData
 * with one frame's records and a time, then Collect, which drains the pending alarms through
 * GetAlarms into a vector drawn from the fixture's memory pool. The records are compared frame to
 * frame per object id, and a vanished alarmed object raises kMovedOut. Further tests cover loading
 * parameters into a child block from an ini file, the statistics report schedule and the factory's
 * failure path.
 */
#include "PeopleCounter/universal/universal_people_counter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommonUtilities/DebugInterfaces/recording_log.h"
#include "CommonUtilities/ParameterAccess/temp_ini_dir.h"
#include "CommonUtilities/algorithm_support/block_light.h"
#include "CommonUtilities/algorithm_support/kiv_exception.h"

namespace {

// A counter whose analyser is the test: it feeds object lists straight into the alarm logic.
class AlarmLogicCounter : public UniversalPeopleCounter {
public:
    // An empty algo_config is passed on unchanged, and the base's third argument is fixed at 0.0.
    explicit AlarmLogicCounter(std::shared_ptr<BlockEntities::Log::ILog> log, const std::string& algo_config = "")
        : UniversalPeopleCounter(algo_config, std::move(log), 0.0)
    {
    }
    // Left empty so that alarms can only come from ProcessData.
    void ProcessImage(const cv::Mat&, AlgoTimePoint, bool) override {}
    std::vector<cv::Mat> GetDebugImages() override { return {}; }
};

using CounterPtr = std::unique_ptr<AlarmLogicCounter, AlgoLibrary::ReleaseDeleter>;

// A light block with one integer parameter, used to check that the counter's parameter tree reads
// values from the file under the child's hierarchy name and that the block logs through the
// counter's log.
class AnalyserBlock : public BlockHighlevel::LightBlock<BlockEntities::IAlgoEntityBase> {
public:
    ParamsLib::IntValueParam<> radius;

    void InitializeDefaultParameters() override
    {
        // The default is "10", so reading 12 in the parameter test proves the value came from the
        // file.
        InitValueParameterStringDefault(radius, "", "", "radius", "search radius", "", "10");
    }
    void Report() const { Log(kKivLogInfo) << "analyser ready"; }
};

// A counter with one analyser block, built the way the real counters are.
class ParameterisedCounter : public AlarmLogicCounter {
public:
    // The base constructor runs first, so GetChildrenRegistry is ready when the analyser registers
    // itself. Contexts and debug interfaces are set before InitParams, and the parameter test
    // expects the profile logged during construction to reach the counter's log.
    ParameterisedCounter(const std::string& algo_config, std::shared_ptr<BlockEntities::Log::ILog> log)
        : AlarmLogicCounter(std::move(log), algo_config), analyser("MonoPeopleCounter", GetChildrenRegistry())
    {
        SetContextsAndDebugInterfaces();
        InitParams();
    }

    BlockHighlevel::ChildBlock<AnalyserBlock> analyser;
};

// Fills only the fields the alarm logic reads and leaves the rest zeroed by the
// value-initialisation. The lines are copied into the fixed crossed_lines array, so the list must
// fit in it; the rows here pass at most three.
stereo::StereoCountingObjData StereoObject(long long id, bool in, bool out, std::initializer_list<int> lines,
                                           int height = 0)
{
    stereo::StereoCountingObjData object{};
    object.object_id = id;
    object.in_flag = in;
    object.out_flag = out;
    object.crossed_lines_count = static_cast<int>(lines.size());
    std::copy(lines.begin(), lines.end(), object.crossed_lines);
    object.height = height;
    return object;
}

// Lets the tests number frames 1, 2, 3 and so on as nanosecond time points.
AlgoTimePoint At(long long nanoseconds)
{
    return AlgoTimePoint(boost::chrono::nanoseconds(nanoseconds));
}

class UniversalPeopleCounterTest : public ::testing::Test {
protected:
    // GetAlarms hands over what is pending; a second call with nothing new returns an empty
    // vector, as the test at 171 shows.
    AlarmVector Collect()
    {
        AlarmVector alarms{AlarmVector::allocator_type(m_memory)};
        m_counter->GetAlarms(alarms);
        return alarms;
    }

    // Reduces alarms to their types so that whole sequences compare with one EXPECT_EQ.
    std::vector<int> Types(const AlarmVector& alarms)
    {
        std::vector<int> types;
        for (const Alarm& alarm : alarms) types.push_back(alarm.type);
        return types;
    }

    // Declared before m_counter, so the counter is destroyed first and the pool that alarm vectors
    // draw from outlives it.
    AlgoLibrary::MemManager::MemoryManagerAllocate m_memory;
    std::shared_ptr<RecordingLog> m_log = std::make_shared<RecordingLog>();
    // Released through ReleaseDeleter, the same deleter every test uses when it replaces or resets
    // the counter.
    CounterPtr m_counter{new AlarmLogicCounter(m_log)};
};

TEST_F(UniversalPeopleCounterTest, DecisionTableGivesTheTypeOfEachChange)
{
    // One object frame after frame; the alarms its frames raise after the first.
    struct Row {
        const char* name;
        std::vector<stereo::StereoCountingObjData> frames;
        std::vector<int> expected;
    };
    // Every frame of a row uses id 1, so each frame after the first updates the same remembered
    // object.
    const auto O = [](bool in, bool out, std::initializer_list<int> lines) { return StereoObject(1, in, out, lines); };
    const std::vector<Row> rows = {
        {"in and out change, out now set", {O(true, false, {1}), O(false, true, {1})}, {kOutgoing}},
        {"in and out change, in now set", {O(false, true, {-1}), O(true, false, {-1})}, {kIncoming}},
        {"in rises", {O(false, false, {}), O(true, false, {})}, {kIncoming}},
        {"in clears", {O(true, false, {1}), O(false, false, {1})}, {kOutgoing}},
        {"out rises", {O(false, false, {}), O(false, true, {})}, {kOutgoing}},
        {"out clears", {O(false, true, {-1}), O(false, false, {-1})}, {kIncoming}},
        {"second crossing in the same direction under out",
         {O(false, true, {-1}), O(false, true, {-1, -2})},
         {kOutgoing}},
        {"second crossing in the same direction under in", {O(true, false, {1}), O(true, false, {1, 2})}, {kIncoming}},
        {"count changes without flags", {O(false, false, {}), O(false, false, {3})}, {kIncoming}},
        {"only line ids change", {O(true, false, {1}), O(true, false, {2})}, {}},
        {"nothing changes", {O(false, true, {-1}), O(false, true, {-1})}, {}},
        // A person who walks in through both lines of a door and turns back out through both.
        {"two lines in and back",
         {O(false, false, {}), O(true, false, {1}), O(true, false, {1, 2}), O(true, false, {1}), O(false, false, {})},
         {kIncoming, kIncoming, kOutgoing, kOutgoing}},
        {"two lines out and back",
         {O(false, false, {}), O(false, true, {-2}), O(false, true, {-2, -1}), O(false, true, {-2}),
          O(false, false, {})},
         {kOutgoing, kOutgoing, kIncoming, kIncoming}},
        {"line crossed the other way, crossed back", {O(true, false, {1, 2, -3}), O(true, false, {1, 2})}, {kIncoming}},
        {"line crossed the other way under in", {O(true, false, {1, 2}), O(true, false, {1, 2, -3})}, {kOutgoing}},
        {"two lines left in one frame", {O(true, false, {1, 2, 3}), O(true, false, {1})}, {kOutgoing}},
        {"changes in one frame that cancel out: the out flag decides",
         {O(true, false, {1}), O(true, false, {1, 2, -3})},
         {kIncoming}},
        {"entries compared as a multiset", {O(true, false, {1, 2}), O(true, false, {2, 1, 2})}, {kIncoming}},
    };
    // Each row gets a fresh counter so no object memory carries over from the previous row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_counter.reset(new AlarmLogicCounter(m_log));
        std::vector<int> raised;
        for (std::size_t k = 0; k < row.frames.size(); ++k) {
            m_counter->ProcessData(std::vector<stereo::StereoCountingObjData>{row.frames[k]},
                                   At(static_cast<long long>(k) + 1));
            // The first frame's alarms are drained and dropped, because an object seen for the
            // first time with a flag already set alarms at once (see the test at 155). For
            // example, in "in rises" frame 1 has no flags and raises nothing; frame 2 sets in and
            // raises kIncoming.
            if (k > 0)
                for (int type : Types(Collect())) raised.push_back(type);
            else
                Collect();
        }
        EXPECT_EQ(raised, row.expected);
    }
}

// A new object with in set alarms on its first frame, and the alarm copies the id, the frame time,
// the height and the crossed lines.
TEST_F(UniversalPeopleCounterTest, AlarmCarriesObjectTimeHeightAndLines)
{
    m_counter->ProcessData(std::vector<stereo::StereoCountingObjData>{StereoObject(42, true, false, {3, -1}, 175)},
                           At(5000));
    const AlarmVector alarms = Collect();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].object_id, 42);
    EXPECT_EQ(alarms[0].type, kIncoming);
    EXPECT_EQ(alarms[0].time, At(5000));
    EXPECT_EQ(alarms[0].object_height, 175);
    ASSERT_EQ(alarms[0].crossed_lines_count, 2);
    EXPECT_EQ(alarms[0].crossed_lines[0], 3);
    EXPECT_EQ(alarms[0].crossed_lines[1], -1);
    // The alarm's line array has 32 slots, and every slot past the count must be zero.
    EXPECT_TRUE(std::all_of(alarms[0].crossed_lines + 2, alarms[0].crossed_lines + 32, [](int v) { return v == 0; }));
}

// The second frame repeats the first exactly, so only the first-sight alarm is raised. The second
// Collect is empty because the first one already handed over the alarm.
TEST_F(UniversalPeopleCounterTest, UnchangedObjectAlarmsOnceAndAlarmsAreHandedOverOnce)
{
    const std::vector<stereo::StereoCountingObjData> frame{StereoObject(1, true, false, {1})};
    m_counter->ProcessData(frame, At(1));
    m_counter->ProcessData(frame, At(2));
    EXPECT_EQ(Types(Collect()), std::vector<int>{kIncoming});
    EXPECT_TRUE(Collect().empty());
}

// At t1 object 1 alarms (in set) and object 2 does not. At t2 both vanish and object 3 appears
// with out set.
TEST_F(UniversalPeopleCounterTest, VanishedAlarmedObjectMovesOutBeforeAlarmsOfPresentObjects)
{
    m_counter->ProcessData(std::vector<stereo::StereoCountingObjData>{StereoObject(1, true, false, {4}, 180),
                                                                      StereoObject(2, false, false, {})},
                           At(1));
    Collect();
    m_counter->ProcessData(std::vector<stereo::StereoCountingObjData>{StereoObject(3, false, true, {-4})}, At(2));
    const AlarmVector alarms = Collect();
    ASSERT_EQ(alarms.size(), 2u);  // object 2 never alarmed and is forgotten silently
    EXPECT_EQ(alarms[0].type, kMovedOut);
    EXPECT_EQ(alarms[0].object_id, 1);
    // The kMovedOut alarm carries height 0 but keeps the remembered line list and takes the time
    // of the frame in which the object vanished.
    EXPECT_EQ(alarms[0].object_height, 0);
    EXPECT_EQ(alarms[0].time, At(2));
    ASSERT_EQ(alarms[0].crossed_lines_count, 1);
    EXPECT_EQ(alarms[0].crossed_lines[0], 4);
    EXPECT_EQ(alarms[1].type, kOutgoing);
    EXPECT_EQ(alarms[1].object_id, 3);

    // The memory of object 1 is gone: it counts as new when it comes back.
    m_counter->ProcessData(std::vector<stereo::StereoCountingObjData>{StereoObject(1, true, false, {4})}, At(3));
    // At t3 object 3 vanishes (kMovedOut) and object 1 is seen anew (kIncoming). At t4 the empty
    // frame makes object 1 move out in turn.
    EXPECT_EQ(Types(Collect()), (std::vector<int>{kMovedOut, kIncoming}));
    m_counter->ProcessData(std::vector<stereo::StereoCountingObjData>{}, At(4));
    EXPECT_EQ(Types(Collect()), std::vector<int>{kMovedOut});
}

// Single-camera records point to their lines instead of holding them. no_lines leaves the pointer
// null with a count of 0, and its alarm still has 0 lines.
TEST_F(UniversalPeopleCounterTest, SingleCameraRecordsGiveTheSameAlarms)
{
    const int lines[] = {2};
    PeopleCountingPODObjData object{};
    object.id = 9;
    object.out = 1;
    object.crossed_lines_count = 1;
    object.crossed_lines = lines;
    PeopleCountingPODObjData no_lines{};
    no_lines.id = 10;
    no_lines.in = 1;
    m_counter->ProcessData(std::vector<PeopleCountingPODObjData>{object, no_lines}, At(1));
    const AlarmVector alarms = Collect();
    ASSERT_EQ(alarms.size(), 2u);
    EXPECT_EQ(alarms[0].type, kOutgoing);
    EXPECT_EQ(alarms[0].crossed_lines[0], 2);
    EXPECT_EQ(alarms[1].type, kIncoming);
    EXPECT_EQ(alarms[1].crossed_lines_count, 0);
}

// Object 2 has both flags set and ProcessData throws. Object 1, handled before it in the same
// frame, has already queued its kIncoming, and that alarm is kept.
TEST_F(UniversalPeopleCounterTest, ObjectBothInAndOutIsAnErrorAfterEarlierObjects)
{
    const std::vector<stereo::StereoCountingObjData> frame{StereoObject(1, true, false, {}),
                                                           StereoObject(2, true, true, {})};
    EXPECT_THROW(m_counter->ProcessData(frame, At(1)), exc::KIVException);
    EXPECT_EQ(Types(Collect()), std::vector<int>{kIncoming});
}

// With 31 lines the alarm carries all of them and nothing is logged.
TEST_F(UniversalPeopleCounterTest, ObjectWithTooManyLinesAlarmsWithTheFirst31AndAWarning)
{
    stereo::StereoCountingObjData object = StereoObject(5, true, false, {});
    object.crossed_lines_count = 31;
    for (int i = 0; i < 32; ++i) object.crossed_lines[i] = i + 1;
    m_counter->ProcessData(std::vector<stereo::StereoCountingObjData>{object}, At(1));
    AlarmVector alarms = Collect();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].crossed_lines_count, 31);
    EXPECT_TRUE(m_log->lines.empty());

    // At t2 the count grows from 31 to 32, a change that alarms. At t3 the empty frame moves
    // object 5 out. Both alarms hold only the first 31 lines, and slot 31 stays zero.
    object.crossed_lines_count = 32;
    m_counter->ProcessData(std::vector<stereo::StereoCountingObjData>{object}, At(2));
    m_counter->ProcessData(std::vector<stereo::StereoCountingObjData>{}, At(3));
    alarms = Collect();
    ASSERT_EQ(alarms.size(), 2u);
    for (const Alarm& alarm : alarms) {
        EXPECT_EQ(alarm.crossed_lines_count, 31);
        EXPECT_EQ(alarm.crossed_lines[30], 31);
        EXPECT_EQ(alarm.crossed_lines[31], 0);
    }
    // Two lines are logged; the first must be the truncation warning with exact wording.
    ASSERT_EQ(m_log->lines.size(), 2u);
    EXPECT_EQ(m_log->lines[0].level, kKivLogWarning);
    EXPECT_EQ(m_log->lines[0].text, "Object 5 crossed 32 lines; its alarm carries the first 31.");
}

// The alarms come from the fixture's pool, so after the counter is destroyed they can still be
// read and the vector can still grow.
TEST_F(UniversalPeopleCounterTest, AlarmsHandedToAnotherPoolOutliveTheCounter)
{
    m_counter->ProcessData(std::vector<stereo::StereoCountingObjData>{StereoObject(7, true, false, {1})}, At(1));
    AlarmVector alarms = Collect();
    m_counter.reset();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].object_id, 7);
    alarms.push_back(alarms[0]);
    EXPECT_EQ(alarms[1].object_id, 7);
}

TEST(UniversalPeopleCounterParametersTest, LoadsTheTreeAndLogsTheProfileThroughTheCounterLog)
{
    // The process id in the file name keeps concurrent test runs from writing the same file.
    const std::string ini =
        (std::filesystem::temp_directory_path() / ("universal_counter_test_" + std::to_string(::getpid()) + ".ini"))
            .string();
    // The temporary stream is flushed and closed at the end of this statement, before the counter
    // reads the file.
    std::ofstream(ini) << "[MonoPeopleCounter]\nradius=12\n";
    const auto log = std::make_shared<RecordingLog>();
    std::unique_ptr<ParameterisedCounter, AlgoLibrary::ReleaseDeleter> counter(new ParameterisedCounter(ini, log));
    // The file is removed right after construction, which shows the parameters are read only while
    // the counter is being built.
    std::remove(ini.c_str());

    EXPECT_EQ(counter->analyser.radius(), 12);
    EXPECT_EQ(counter->analyser.GetContext().GetHierarchyName(), "MonoPeopleCounter");
    const auto profile = std::find_if(log->lines.begin(), log->lines.end(), [](const RecordingLog::Line& line) {
        // rfind with position 0 tests whether the line starts with the tag.
        return line.text.rfind("<current-different-from-default>\n", 0) == 0;
    });
    ASSERT_NE(profile, log->lines.end());
    EXPECT_EQ(profile->level, kKivLogTrace);
    EXPECT_NE(profile->text.find("radius"), std::string::npos);
    EXPECT_NE(profile->text.find("</current-different-from-default>\n\n<current-all>\n"), std::string::npos);
    // 14 is the length of "</current-all>", so the profile must end with that closing tag and have
    // nothing after it.
    EXPECT_EQ(profile->text.substr(profile->text.size() - 14), "</current-all>");

    // Cleared so that the one line that follows can only come from the analyser's Report.
    log->lines.clear();
    counter->analyser.Report();
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_EQ(log->lines[0].text, "analyser ready");
}

TEST(UniversalPeopleCounterParametersTest, MissingParameterFileFailsConstruction)
{
    using Ptr = std::unique_ptr<ParameterisedCounter, AlgoLibrary::ReleaseDeleter>;
    // A parameter file that cannot be found makes the constructor throw std::runtime_error.
    EXPECT_THROW(Ptr(new ParameterisedCounter("/nonexistent/algo.ini", std::make_shared<RecordingLog>())),
                 std::runtime_error);
}

TEST(UniversalPeopleCounterStatisticsTest, ReportsEvery11sEarlyAndEvery601sLater)
{
    // Each pair sits on a boundary: 10 against 11 with a second argument of 10 or 11, 99 against
    // 100 with a first argument of 11, and 600 against 601 with a second argument of 700.
    EXPECT_FALSE(UniversalPeopleCounter::IsStatisticsReportDue(10, 10));
    EXPECT_TRUE(UniversalPeopleCounter::IsStatisticsReportDue(11, 11));
    EXPECT_TRUE(UniversalPeopleCounter::IsStatisticsReportDue(11, 99));
    EXPECT_FALSE(UniversalPeopleCounter::IsStatisticsReportDue(11, 100));
    EXPECT_FALSE(UniversalPeopleCounter::IsStatisticsReportDue(600, 700));
    EXPECT_TRUE(UniversalPeopleCounter::IsStatisticsReportDue(601, 700));
}

TEST(UniversalPeopleCounterFactoryTest, FailedConstructionGivesNullAndOneErrorLine)
{
    // A parameter whose text cannot be read (a missing file adds the parameter loader's own line).
    const TempIniDir dir;
    // The parameter value is a list that is never closed, so it cannot be parsed.
    const std::string ini = dir.Write("algo.ini", "[MonoPeopleCounter]\ntarget_circle=[[0.5\n");
    const auto log = std::make_shared<RecordingLog>();
    // The factory turns the failed construction into nullptr and logs exactly one error line.
    EXPECT_EQ(IUniversalPeopleCounter::CreateInstance<kCounterMono>(ini, log, 0.0), nullptr);
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_EQ(log->lines[0].level, kKivLogError);
    // With a null log and a missing file, the factory still returns nullptr.
    EXPECT_EQ(IUniversalPeopleCounter::CreateInstance<kCounterStereo>("/nonexistent/algo.ini", nullptr, 0.0), nullptr);
}

}  // namespace
