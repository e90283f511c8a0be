/*
 * Tests the algorithm thread with a scripted counter double in place of a real analyser. A
 * CounterProbe, shared by the test and the thread, records each built counter's angle, each video
 * format and each frame timestamp. It hands back a FrameScript per timestamp and can stall the
 * counter inside a frame, so a test can act while that frame is in progress. ScriptedCounter maps
 * the frame time back to the pushed timestamp and feeds the scripted objects to its base's real
 * alarm logic. The fixture builds threads, collects alarms, motion signals and debug emissions,
 * and turns the first thread failure into a future.
 */
#include "application/algo_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PeopleCounter/universal/universal_people_counter.h"
#include "application/runtime/file_error_handler.h"
#include "application/runtime/thread_manager.h"
#include "support/log_capture.h"
#include "support/polling.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Start of the base clock in nanoseconds since the epoch, as the first-frame log line checks; a
// frame's time is this plus its pushed timestamp, so subtracting it gives the timestamp back.
constexpr long long kBaseTimeNs = 883612800LL * 1000000000LL;

// What the counter double reports for the frame with a given timestamp.
struct FrameScript {
    std::vector<stereo::StereoCountingObjData> objects;
    float changed_pixels = 0.0f;
    float path_in_radii = 0.0f;
    std::vector<cv::Mat> debug_images;
};

FrameScript WithObjects(std::vector<stereo::StereoCountingObjData> objects)
{
    FrameScript script;
    script.objects = std::move(objects);
    return script;
}

FrameScript WithMeasures(float changed_pixels, float path_in_radii)
{
    FrameScript script;
    script.changed_pixels = changed_pixels;
    script.path_in_radii = path_in_radii;
    return script;
}

// Shared between a test and the counters that the thread builds on its own thread.
class CounterProbe {
public:
    // A later script for the same timestamp replaces the earlier one.
    void Script(unsigned long long timestamp, FrameScript script)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scripts[timestamp] = std::move(script);
    }

    // Runs on the thread for every frame: it counts the frame, records its timestamp and wakes
    // waiters before blocking while stalled, so a test sees the frame entered even while the
    // counter is held in it. The script is looked up only after the stall ends, and operator[]
    // gives a default, empty script for an unscripted timestamp.
    FrameScript ScriptFor(unsigned long long timestamp)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_frames_entered;
        m_timestamps.push_back(timestamp);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_stalled; });
        return m_scripts[timestamp];
    }

    // Called from the factory for each counter built; WaitForBuild watches the last angle
    // recorded.
    void Built(double angle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_angles.push_back(angle);
        m_changed.notify_all();
    }

    void Formatted(const kiv::VideoFormat& format)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_formats.push_back(format);
    }

    // The notify is needed on release, or a counter blocked in ScriptFor would never recheck the
    // flag.
    void Stall(bool stalled)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stalled = stalled;
        m_changed.notify_all();
    }

    // Gives false after five seconds without enough frames, so a hung thread fails the test
    // instead of blocking it.
    bool WaitForFrames(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_frames_entered >= count; });
    }

    // Only the latest build counts, compared by exact equality.
    bool WaitForBuild(double angle)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return !m_angles.empty() && m_angles.back() == angle; });
    }

    std::vector<unsigned long long> Timestamps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timestamps;
    }

    std::vector<double> Angles()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_angles;
    }

    std::vector<kiv::VideoFormat> Formats()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_formats;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<unsigned long long, FrameScript> m_scripts;
    std::vector<double> m_angles;
    std::vector<kiv::VideoFormat> m_formats;
    std::vector<unsigned long long> m_timestamps;
    int m_frames_entered = 0;
    bool m_stalled = false;
};

// A counter whose analyser follows the probe's script, with the real alarm logic behind it.
class ScriptedCounter : public UniversalPeopleCounter {
public:
    // The base gets an empty parameter path and angle 0.0; the probe supplies every frame's
    // script.
    ScriptedCounter(std::shared_ptr<CounterProbe> probe, std::shared_ptr<BlockEntities::Log::ILog> log)
        : UniversalPeopleCounter("", std::move(log), 0.0), m_probe(std::move(probe))
    {
    }

    void InitImage(const kiv::VideoFormat& format) override
    {
        UniversalPeopleCounter::InitImage(format);
        m_probe->Formatted(format);
    }
    // The pixels are ignored. The script picked by timestamp drives ProcessData and is kept, so
    // the measure and debug-image getters answer for the same frame.
    void ProcessImage(const cv::Mat&, AlgoTimePoint time, bool) override
    {
        // For example, a frame pushed at 3000 arrives at kBaseTimeNs + 3000 ns and maps back to
        // 3000.
        const auto timestamp = static_cast<unsigned long long>(time.time_since_epoch().count() - kBaseTimeNs);
        m_script = m_probe->ScriptFor(timestamp);
        ProcessData(m_script.objects, time);
    }
    std::vector<cv::Mat> GetDebugImages() override { return m_script.debug_images; }
    float GetChangedPixelsPercent() const override { return m_script.changed_pixels; }
    float GetMaximalPathInObjectRadius() const override { return m_script.path_in_radii; }

private:
    std::shared_ptr<CounterProbe> m_probe;
    FrameScript m_script;
};

using testing_support::WaitUntil;

stereo::StereoCountingObjData Object(long long id, bool in)
{
    // The empty braces zero every field not set below.
    stereo::StereoCountingObjData object{};
    object.object_id = id;
    object.in_flag = in;
    object.height = 170;
    return object;
}

// Defaults for the thread's constructor arguments; each test changes only what it exercises. With
// max_valid_angle 0.4, 0.5 is refused and -0.4 is accepted.
struct Settings {
    bool stereo = false;
    std::string config = "";
    bool debug = false;
    unsigned long long skip_ms = 0;
    double max_valid_angle = 0.4;
    unsigned int motion_sensitivity = 0;
    bool may_drop = true;
    MotionDetectionSubject subject = kMotionOnlyPeople;
};

class AlgoThreadTest : public ::testing::Test {
protected:
    AlgoThreadTest()
    {
        // A promise can be set only once, so only the first failure is kept; a null error becomes
        // an empty message.
        m_manager.m_exception_callback = [this](std::shared_ptr<BaseThread>, const std::exception* error) {
            if (!m_failed.exchange(true))
                m_failure.set_value(error ? error->what() : "");
        };
        const char* tmp = std::getenv("TMPDIR");
        // The directory is per process, so concurrent runs do not share error markers such as
        // angle_error.
        m_dir = fs::path(tmp ? tmp : "/tmp") / ("algo_thread_test_" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        FileErrorHandler::SetErrorFileDirectory((m_dir / "errors").string());
    }

    ~AlgoThreadTest() override
    {
        // Threads are stopped before the directory is removed. The ignored error_code keeps a
        // failed removal from throwing in the destructor.
        m_manager.Terminate();
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::shared_ptr<AlgoThread> Make(const Settings& settings, AlgoThread::CounterFactory factory = {})
    {
        if (!factory) {
            // The current probe is captured by value, so a test that replaces m_probe must call
            // Make afterwards for the thread to use the new probe.
            factory = [probe = m_probe](CounterAlgorithm, const std::string&,
                                        std::shared_ptr<BlockEntities::Log::ILog> log,
                                        double angle) -> IUniversalPeopleCounter* {
                probe->Built(angle);
                return new ScriptedCounter(probe, std::move(log));
            };
        }
        auto thread = std::make_shared<AlgoThread>(
            settings.stereo, settings.config, 4, 2, settings.debug, settings.skip_ms, settings.max_valid_angle,
            settings.motion_sensitivity, "algo", settings.may_drop, settings.subject, m_manager, factory);
        // The callbacks run on the thread, so the vectors they fill are guarded by m_mutex and the
        // motion count is atomic.
        thread->DoOnAlarm([this](const Alarm& alarm) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_alarms.push_back(alarm);
        });
        thread->DoOnMotion([this] { ++m_motions; });
        thread->DoOnDebugImage([this](const std::vector<cv::Mat>& images, unsigned long long timestamp) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_debug_emissions.emplace_back(images.size(), timestamp);
        });
        return thread;
    }

    static void Push(AlgoThread& thread, unsigned long long timestamp)
    {
        // Every frame is the same 2-row, 4-column single-channel black image; only the timestamp
        // varies.
        thread.PushFrame(std::make_shared<cv::Mat>(2, 4, CV_8UC1, cv::Scalar(0)), timestamp);
    }

    std::string WaitForFailure()
    {
        auto future = m_failure.get_future();
        // Gives "<no failure>" after five seconds so the comparison fails readably; get_future may
        // be called once per fixture.
        return future.wait_for(5s) == std::future_status::ready ? future.get() : "<no failure>";
    }

    // Stops the thread after it has consumed the frames so far.
    void Stop(AlgoThread& thread, int frames)
    {
        // The stop comes only after the counter has entered the given number of frames, so those
        // frames are not lost to the stop.
        EXPECT_TRUE(m_probe->WaitForFrames(frames));
        thread.Terminate(false);
        m_manager.Terminate();
    }

    // Stops a thread that may be waiting for a frame, handing it one to wake it.
    void StopNow(AlgoThread& thread)
    {
        thread.Terminate(false);
        // A frame at timestamp 0 wakes a thread blocked waiting for input, so it sees the
        // termination before the join.
        Push(thread, 0);
        m_manager.JoinThread(thread);
    }

    testing_support::LogCapture m_log;
    ThreadManager m_manager;
    std::atomic<bool> m_failed{false};
    std::promise<std::string> m_failure;
    std::shared_ptr<CounterProbe> m_probe = std::make_shared<CounterProbe>();
    fs::path m_dir;
    std::mutex m_mutex;
    std::vector<Alarm> m_alarms;
    std::vector<std::pair<std::size_t, unsigned long long>> m_debug_emissions;
    std::atomic<int> m_motions{0};
};

// A counter that ends in order, at a new angle or at the stop, moves out the objects that raised an
// alarm and are still in view, at the time of its last frame; the others are forgotten.
TEST_F(AlgoThreadTest, RisingInFlagAlarmsOnceAndVanishingMovesOutFirst)
{
    // Object 7 is in view at 1000 and 2000 and gone at 3000, where 8 comes in; 9 is present but
    // never in.
    m_probe->Script(1000, WithObjects({Object(7, true)}));
    m_probe->Script(2000, WithObjects({Object(7, true)}));
    m_probe->Script(3000, WithObjects({Object(8, true), Object(9, false)}));
    m_probe->Script(4000, WithObjects({Object(8, true), Object(9, false)}));
    auto thread = Make({});
    m_manager.AddThread(thread);
    for (unsigned long long ts : {1000ull, 2000ull}) Push(*thread, ts);
    ASSERT_TRUE(m_probe->WaitForFrames(2));
    // The new angle comes while the counter works on its last frame.
    m_probe->Stall(true);
    Push(*thread, 3000);
    ASSERT_TRUE(m_probe->WaitForFrames(3));
    thread->SetAngle(0.1);
    // The thread logs its frame rate only for a run of a whole millisecond or more: this one lasts
    // at least as long as the counter is held here.
    std::this_thread::sleep_for(2ms);
    m_probe->Stall(false);
    // The rebuild at 0.1 follows the end of frame 3000, so the old counter ends its objects at
    // that frame's time.
    ASSERT_TRUE(m_probe->WaitForBuild(0.1));
    Push(*thread, 4000);
    Stop(*thread, 4);
    EXPECT_FALSE(m_failed.load());

    std::vector<std::string> alarms;
    for (const Alarm& alarm : m_alarms)
        alarms.push_back(std::string(AlarmTypeName(alarm.type)) + " " + std::to_string(alarm.object_id) + " " +
                         std::to_string(alarm.time.time_since_epoch().count() - kBaseTimeNs));
    // Trace: 7 raises Incoming once at 1000, not again at 2000. It is moved out at 3000 before 8
    // comes in. The angle change ends the first counter at 3000, moving out 8. The new counter
    // sees 8 as incoming again at 4000, and the stop moves it out at 4000. Object 9 never raises
    // an alarm.
    EXPECT_EQ(alarms, (std::vector<std::string>{"Incoming 7 1000", "MovedOut 7 3000", "Incoming 8 3000",
                                                "MovedOut 8 3000", "Incoming 8 4000", "MovedOut 8 4000"}));
    ASSERT_EQ(m_alarms.size(), 6u);
    // Moved-out alarms carry height 0, not the object's 170.
    EXPECT_EQ(m_alarms[1].object_height, 0);
    EXPECT_EQ(m_alarms[3].object_height, 0);
    EXPECT_EQ(m_log.Count("[algo] Incoming ID 7 nanosecond 1000"), 1);
    EXPECT_EQ(m_log.Count("[algo] MovedOut ID 7 nanosecond 3000"), 1);
    EXPECT_EQ(m_log.Count("[algo] MovedOut ID 8 nanosecond 3000"), 1);
    EXPECT_EQ(m_log.Count("[algo] MovedOut ID 8 nanosecond 4000"), 1);
    EXPECT_EQ(m_log.Count("[algo] Received first frame with base-clock relative timestamp 1000. Timepoint "
                          "assigned to base clock is 883612800000000000 nanoseconds since Jan 1, 1970"),
              1);
    EXPECT_TRUE(m_log.Contains("[algo] Dropped frames due to slow algorithms: 0"));
    const auto lines = m_log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("[algo] Algo thread FPS: ", 0) == 0; }),
              1);
}

TEST_F(AlgoThreadTest, FramesQueuedDuringTheInitialSkipAreDiscarded)
{
    Settings settings;
    settings.skip_ms = 50;
    auto thread = Make(settings);
    // Pushed before the thread starts, so it is waiting when the 50 ms skip begins and is
    // discarded by it.
    Push(*thread, 1);
    m_manager.AddThread(thread);
    ASSERT_TRUE(m_probe->WaitForBuild(0.0));  // built after the skip emptied the queue
    Push(*thread, 2);
    Stop(*thread, 1);
    EXPECT_EQ(m_probe->Timestamps(), std::vector<unsigned long long>{2});
}

TEST_F(AlgoThreadTest, InvalidAngleRaisesMarkerWithoutCounterUntilAValidAngleArrives)
{
    auto thread = Make({});
    // 0.5 is above max_valid_angle 0.4, so no counter is built and the marker file appears.
    thread->SetAngle(0.5);
    m_manager.AddThread(thread);
    const fs::path marker = m_dir / "errors" / "angle_error";
    EXPECT_TRUE(m_log.WaitFor("[algo, warning] Invalid angle: 0.5"));
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(marker); }));
    EXPECT_TRUE(m_probe->Angles().empty());

    thread->SetAngle(std::numeric_limits<double>::quiet_NaN());  // no reading at all is no valid angle either
    EXPECT_TRUE(m_log.WaitFor("[algo, warning] Invalid angle: nan"));
    EXPECT_TRUE(m_probe->Angles().empty());

    thread->SetAngle(-0.4);  // the limit itself is valid
    ASSERT_TRUE(m_probe->WaitForBuild(-0.4));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(m_probe->Angles(), std::vector<double>{-0.4});

    thread->SetAngle(0.1);  // every new angle builds a new counter
    Push(*thread, 1);
    EXPECT_TRUE(m_probe->WaitForBuild(0.1));
}

TEST_F(AlgoThreadTest, UnknownAlarmTypeFailsTheThread)
{
    // A counter that reports an alarm of a type no consumer knows.
    class BadAlarmCounter : public IUniversalPeopleCounter {
    public:
        void InitImage(const kiv::VideoFormat&) override {}
        void GetAlarms(AlarmVector& out) override
        {
            out.clear();
            Alarm alarm;
            // Type 5 is one no consumer knows; the thread must fail rather than forward it.
            alarm.type = 5;
            out.push_back(alarm);
        }
        void Release() override { delete this; }
        void ProcessImage(const cv::Mat&, AlgoTimePoint, bool) override {}
        std::vector<cv::Mat> GetDebugImages() override { return {}; }
        float GetChangedPixelsPercent() const override { return 0.0f; }
        float GetMaximalPathInObjectRadius() const override { return 0.0f; }
        void EndObjects(AlgoTimePoint) override {}
    };
    auto thread = Make({},
                       [](CounterAlgorithm, const std::string&, std::shared_ptr<BlockEntities::Log::ILog>,
                          double) -> IUniversalPeopleCounter* { return new BadAlarmCounter; });
    m_manager.AddThread(thread);
    Push(*thread, 1);
    EXPECT_EQ(WaitForFailure(), "Unknown alarm type: 5");
    EXPECT_TRUE(m_alarms.empty());
}

TEST_F(AlgoThreadTest, MissingFramesFailTheThread)
{
    auto thread = Make({});
    m_manager.AddThread(thread);
    // No frame is ever pushed, so the thread fails on its own timeout.
    EXPECT_EQ(WaitForFailure(), "No frames for too long.");
}

TEST_F(AlgoThreadTest, MonoCounterWithoutItsParameterFileNamesTheFileAndFailsTheThread)
{
    Settings settings;
    settings.config = (m_dir / "missing.ini").string();
    // The real factory, given a parameter path that does not exist.
    auto thread = Make(settings, &AlgoThread::CreateCounterInstance);
    m_manager.AddThread(thread);
    EXPECT_EQ(WaitForFailure(), "IUniversalPeopleCounter (mono) instance construction failed.");
    EXPECT_TRUE(m_log.Contains("[algo, error] File '" + settings.config +
                               "' does not exist. The single-camera counter can not be built."));
}

TEST_F(AlgoThreadTest, StereoCounterIsBuiltOnlyWhenEveryParameterFileOfTheListIsThere)
{
    const std::string first = (m_dir / "first.ini").string();
    const std::string second = (m_dir / "second.ini").string();
    const std::string missing = (m_dir / "missing.ini").string();
    std::ofstream(first) << "[StereoPeopleCounter]\n";
    std::ofstream(second) << "[StereoPeopleCounter]\n";
    struct Case {
        std::string config;
        std::string refusal;  // empty: the counter is built
    };
    // Entries are separated by '?'. A trailing '?' leaves an empty entry, and a directory path is
    // reported as not existing.
    const Case cases[] = {
        {first, ""},
        {first + "?" + second, ""},
        {first + "?" + missing, "[algo, error] File '" + missing + "' does not exist. Not starting algorithms."},
        {missing, "[algo, error] File '" + missing + "' does not exist. Not starting algorithms."},
        {m_dir.string(), "[algo, error] File '" + m_dir.string() + "' does not exist. Not starting algorithms."},
        {first + "?", "[algo, error] Empty entry in the parameter file list '" + first + "?'. Not starting algorithms."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        // A fresh probe per case, set before Make, so builds from earlier cases are not counted.
        m_probe = std::make_shared<CounterProbe>();
        Settings settings;
        settings.stereo = true;
        settings.config = c.config;
        auto thread = Make(settings);
        m_manager.AddThread(thread);
        if (c.refusal.empty())
            EXPECT_TRUE(m_probe->WaitForBuild(0.0));
        else
            EXPECT_TRUE(m_log.WaitFor(c.refusal));
        // With or without a counter the frames are taken.
        Push(*thread, 1);
        StopNow(*thread);
        // One build when the list is accepted, none when it is refused.
        EXPECT_EQ(m_probe->Angles().size(), c.refusal.empty() ? 1u : 0u);
    }
    EXPECT_FALSE(m_failed);
}

// At the stop the counter still holds frame 0 and more frames are queued behind it.
TEST_F(AlgoThreadTest, FramesQueuedAtTheStopAreCountedOrReportedAsDropped)
{
    struct Case {
        bool may_drop;
        unsigned long long queued;  // frames pushed behind frame 0
        std::vector<unsigned long long> counted;
        std::string closing_line;
    };
    // Without dropping, frame 1 waits in the queue and is still counted after the stop. With
    // dropping, pushing kQueueCapacity + 1 frames overwrites one, and the 200 left queued are
    // discarded at the stop, giving 201 dropped.
    const Case cases[] = {
        // The capture waits for the algorithms: a frame it handed over is never lost.
        {false, 1, {0, 1}, "[algo] Dropped frames due to slow algorithms: 0"},
        // One frame overwritten in the full queue, and the 200 still queued.
        {true, AlgoThread::kQueueCapacity + 1, {0}, "[algo, warning] Dropped frames due to slow algorithms: 201"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.may_drop);
        m_probe = std::make_shared<CounterProbe>();
        m_probe->Stall(true);
        Settings settings;
        settings.may_drop = c.may_drop;
        auto thread = Make(settings);
        m_manager.AddThread(thread);
        Push(*thread, 0);
        ASSERT_TRUE(m_probe->WaitForFrames(1));  // the counter holds frame 0; the queue is empty
        for (unsigned long long ts = 1; ts <= c.queued; ++ts) Push(*thread, ts);
        // The stop, with the capture already ended: nothing more arrives.
        thread->Terminate(false);
        // Tells the thread that no producer will push again, so it can finish with what is queued.
        thread->ProducersEnded();
        m_probe->Stall(false);
        m_manager.JoinThread(*thread);
        EXPECT_EQ(m_probe->Timestamps(), c.counted);
        EXPECT_TRUE(m_log.Contains(c.closing_line));
    }
}

TEST_F(AlgoThreadTest, TerminationReleasesAProducerWaitingForTheQueue)
{
    Settings settings;
    settings.may_drop = false;
    m_probe->Stall(true);
    auto thread = Make(settings);
    m_manager.AddThread(thread);
    Push(*thread, 0);
    ASSERT_TRUE(m_probe->WaitForFrames(1));
    // When frames may not be dropped, a push waits for the queue to empty, so frame 2 below blocks
    // behind this one while the counter is stalled.
    Push(*thread, 1);  // queued: the queue was empty

    auto pushed = std::make_shared<std::promise<void>>();
    // The lambda holds the thread and the promise through shared pointers, so both outlive the
    // test body if the push never returns.
    std::thread([thread, pushed] {
        Push(*thread, 2);  // waits for the queue to empty
        pushed->set_value();
    }).detach();
    // Termination must release the blocked push even though frame 1 is still queued.
    thread->Terminate(false);
    m_probe->Stall(false);
    EXPECT_EQ(pushed->get_future().wait_for(5s), std::future_status::ready);
}

TEST_F(AlgoThreadTest, MotionThresholdsFollowTheSensitivity)
{
    // Logged thresholds per sensitivity: a changed-pixel percentage for kMotionAnything, then a
    // path in object radii for kMotionOnlyPeople. Higher sensitivity gives a lower threshold in
    // both.
    const std::vector<std::pair<unsigned int, std::string>> expected = {
        {0, "100"}, {10, "62"}, {50, "9"}, {75, "2"}, {90, "0"}};
    for (const auto& [sensitivity, pixels] : expected) {
        SCOPED_TRACE(sensitivity);
        Settings settings;
        settings.motion_sensitivity = sensitivity;
        settings.subject = kMotionAnything;
        auto thread = Make(settings);
        m_manager.AddThread(thread);
        EXPECT_TRUE(m_log.WaitFor("[algo] Using kMotionAnything with m_pixel_threshold " + pixels));
        StopNow(*thread);
    }
    for (const auto& [sensitivity, path] : std::vector<std::pair<unsigned int, std::string>>{
             {0, "6.01052"}, {10, "4.38167"}, {50, "0.751315"}, {75, "0.0939144"}, {90, "0.00601052"}}) {
        SCOPED_TRACE(sensitivity);
        Settings settings;
        settings.motion_sensitivity = sensitivity;
        auto thread = Make(settings);
        m_manager.AddThread(thread);
        EXPECT_TRUE(m_log.WaitFor("[algo] Using kMotionOnlyPeople with m_moving_threshold " + path));
        StopNow(*thread);
    }
}

TEST_F(AlgoThreadTest, MotionIsSignalledAboveTheThresholdOfItsSubject)
{
    // Sensitivity 10: 62 % of the pixels; sensitivity 45: a path of one object radius.
    for (const auto& [subject, sensitivity] :
         std::vector<std::pair<MotionDetectionSubject, unsigned int>>{{kMotionAnything, 10}, {kMotionOnlyPeople, 45}}) {
        SCOPED_TRACE(sensitivity);
        m_probe = std::make_shared<CounterProbe>();
        // Frame 1 sits exactly at the threshold and frame 2 is above it, so one motion means only
        // a measure strictly above the threshold counts.
        m_probe->Script(1, WithMeasures(62.0f, 1.0f));
        m_probe->Script(2, WithMeasures(62.5f, 1.5f));
        Settings settings;
        settings.motion_sensitivity = sensitivity;
        settings.subject = subject;
        auto thread = Make(settings);
        m_manager.AddThread(thread);
        Push(*thread, 1);
        Push(*thread, 2);
        ASSERT_TRUE(m_probe->WaitForFrames(2));
        StopNow(*thread);
        // The exchange resets the count for the next case.
        EXPECT_EQ(m_motions.exchange(0), 1);
    }
}

TEST_F(AlgoThreadTest, StereoCounterTakesTheTiltAndOneViewAndSignalsNoMotion)
{
    Settings settings;
    settings.stereo = true;
    settings.config = (m_dir / "algo.ini").string();
    std::ofstream(settings.config) << "[StereoPeopleCounter]\n";
    settings.motion_sensitivity = 100;  // any change would be motion with a single camera
    settings.subject = kMotionAnything;
    m_probe->Script(1, WithMeasures(50.0f, 5.0f));
    auto thread = Make(settings);
    // Set before the thread starts, so the only counter built uses 0.25.
    thread->SetAngle(0.25);
    m_manager.AddThread(thread);
    Push(*thread, 1);
    Stop(*thread, 1);

    EXPECT_TRUE(m_log.Contains("[algo] Using tilt angle 0.25"));
    EXPECT_EQ(m_probe->Angles(), std::vector<double>{0.25});
    const auto formats = m_probe->Formats();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].width, 4);  // one view of the double-width frame
    EXPECT_EQ(formats[0].height, 2);
    EXPECT_EQ(formats[0].bytes_per_pixel, 1);
    EXPECT_EQ(formats[0].bytes_per_line, 4);
    EXPECT_EQ(formats[0].row_order, 0);
    EXPECT_EQ(formats[0].pixel_format, 1);
    // No motion, although frame 1 reports 50 % changed pixels at sensitivity 100.
    EXPECT_EQ(m_motions.load(), 0);
}

TEST_F(AlgoThreadTest, DebugImagesAreEmittedOnlyWhenThereAreSome)
{
    Settings settings;
    settings.debug = true;
    FrameScript two_images;
    two_images.debug_images = {cv::Mat(2, 2, CV_8UC1), cv::Mat(2, 2, CV_8UC1)};
    m_probe->Script(1, two_images);
    auto thread = Make(settings);
    m_manager.AddThread(thread);
    Push(*thread, 1);
    Push(*thread, 2);
    // Frame 2 is unscripted and has no debug images, so only frame 1 is emitted.
    Stop(*thread, 2);
    ASSERT_EQ(m_debug_emissions.size(), 1u);
    EXPECT_EQ(m_debug_emissions[0].first, 2u);
    EXPECT_EQ(m_debug_emissions[0].second, 1u);
}

}  // namespace
