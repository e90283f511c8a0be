// A change of tilt while people pass, through the whole service as the device runs it: rendered
// frames in real time, the inclinometer (the system's HID library stood in for) tilted once the
// first people have left, the counter rebuilt, the service killed while the next person is in view,
// and started again on the same database.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/alarms_database.h"
#include "support/replace_file.h"
#include "support/service_process.h"
#include "tools/scene_renderer/renderer.h"
#include "tools/scene_renderer/scene_files.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceProcess;
using testing_support::TempDir;

struct Pass {
    long long id;
    std::string type;  // "Incoming" or "Outgoing"
    int counter;       // 0: the counter of the start, 1: the one built after the change of tilt
};

// The passes the service logged, in order, each with the counter that raised it: 1 once the
// algorithm thread has built a counter (it logs its motion setting then) after the inclinometer
// logged the change of tilt, 0 before (the start may build one counter or two, as the first angle
// comes before or after the algorithm thread's first build).
std::vector<Pass> LoggedPasses(const std::string& output)
{
    std::vector<Pass> passes;
    bool tilted = false;
    int counter = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        tilted = tilted || line.rfind("[inclinometer] Tilt angle changed!", 0) == 0;
        if (tilted && line.rfind("[algo] Using kMotion", 0) == 0)
            counter = 1;
        for (const char* type : {"Incoming", "Outgoing"}) {
            const std::string head = std::string("[algo] ") + type + " ID ";
            if (line.rfind(head, 0) == 0)
                passes.push_back({std::stoll(line.substr(head.size())), type, counter});
        }
    }
    return passes;
}

int MovedOutLines(const std::string& output)
{
    int count = 0;
    for (std::size_t at = output.find("[algo] MovedOut ID "); at != std::string::npos;
         at = output.find("[algo] MovedOut ID ", at + 1))
        ++count;
    return count;
}

struct TiltScene {
    const char* name;
    scene::Rig rig;
};

void PrintTo(const TiltScene& scene, std::ostream* out)
{
    *out << scene.name;
}

class TiltChangeProcessTest : public ::testing::TestWithParam<TiltScene> {
protected:
    // The stand-in reads the file at every reading, and fails one that finds no axes there.
    void Tilt(int x, int z)
    {
        testing_support::ReplaceFile(m_axes, std::to_string(x) + " " + std::to_string(z) + "\n");
    }

    std::vector<std::string> Arguments(bool counting) const
    {
        const scene::Rig& rig = GetParam().rig;
        const int width = rig.stereo ? 2 * rig.width : rig.width;
        return {"--inclinometer=" + std::string(counting ? "true" : "false"),
                "--algo_enabled=" + std::string(counting ? "true" : "false"),
                "--stereo=" + std::string(rig.stereo ? "true" : "false"),
                "--camera_width=" + std::to_string(rig.width),
                "--camera_height=" + std::to_string(rig.height),
                "--algo_width=160",
                "--algo_height=120",
                "--skip_ms=0",
                "--algo_may_drop=false",
                "--pipeline=multifilesrc location=" + m_dir.Path("frame_%05d.png") +
                    " caps=image/png,framerate=25/1 ! pngdec ! videoconvert ! identity sync=true ! capsfilter "
                    "caps=\"video/x-raw,format=GRAY8,width=" +
                    std::to_string(width) + ",height=" + std::to_string(rig.height) + ",framerate=25/1\" name=tail",
                "--algo_config=" + m_dir.Path("algo.ini"),
                "--error_file_directory=" + m_dir.Path("errors"),
                "--angle_file_path=" + m_dir.Path("camera_angle"),
                "--alarms=" + m_database,
                "--image_port=0",
                "--stream_port=0",
                "--set_leds=/bin/true"};
    }

    std::vector<std::string> Environment() const
    {
        const char* stand_in = std::getenv("FLOWTALLY_HID_STAND_IN_DIR");
        const char* paths = std::getenv("LD_LIBRARY_PATH");
        return {"LD_LIBRARY_PATH=" + std::string(stand_in ? stand_in : "") + (paths ? std::string(":") + paths : ""),
                "FLOWTALLY_HID_STAND_IN_AXES=" + m_axes};
    }

    TempDir m_dir;
    const std::string m_axes = m_dir.Path("axes");
    const std::string m_database = m_dir.Path("alarms.sqlite");
};

// Two people pass and leave; the device is tilted by 2.9 degrees and the counter rebuilt while
// nobody is in view; a third person passes and the service is killed while that person is still
// in view, its row not yet settled. Each person keeps an object id of its own: the rebuilt counter
// continues the run's numbering, so no stored object nets two people's rows, every object's rows
// are the passes the log gave it, and the start after the kill settles the row left open.
TEST_P(TiltChangeProcessTest, EveryPersonKeepsAnObjectOfItsOwnAcrossARebuildAndAKill)
{
    ASSERT_NE(std::getenv("FLOWTALLY_HID_STAND_IN_DIR"), nullptr);
    ASSERT_TRUE(testing_support::CreateAlarmsDatabase(m_database));
    scene::Scene scene;
    scene.rig = GetParam().rig;
    scene.frames = 280;
    const std::string dark = scene.rig.stereo ? "" : ",1";
    for (const std::string person : {"-40,-210,-40,210,5.5,172,0", "40,210,40,-210,5.5,165,20",
                                     "-30,-210,-30,210,5.5,178,175", "30,210,30,-210,5.5,169,250"})
        scene.people.push_back(scene::ParsePerson(person + dark));
    const scene::Renderer renderer(scene);
    char name[32];
    for (int frame = 0; frame < scene.frames; ++frame) {
        std::snprintf(name, sizeof name, "frame_%05d.png", frame);
        ASSERT_TRUE(cv::imwrite(m_dir.Path(name), renderer.RenderFrame(frame)));
    }
    std::ofstream(m_dir.Path("algo.ini")) << scene::AlgoIni(scene);
    Tilt(0, 1000);

    testing_support::Connection database(m_database);
    std::vector<Pass> passes;
    {
        ServiceProcess service(Arguments(true), Environment());
        const auto wait = testing_support::UnderEmulator() ? 400s : 100s;
        ASSERT_TRUE(service.WaitUntil([&] { return MovedOutLines(service.Output()) >= 2; }, wait)) << service.Report();
        Tilt(50, 1000);
        const auto third_stored = [&] {
            passes = LoggedPasses(service.Output());
            return !passes.empty() && passes.back().counter == 1 &&
                   database.Count() == static_cast<long long>(passes.size());
        };
        ASSERT_TRUE(service.WaitUntil(third_stored, wait)) << service.Report();
        service.Signal(SIGKILL);
        ASSERT_TRUE(service.WaitForExit(30s));
        passes = LoggedPasses(service.Output());
        ASSERT_NE(service.Output().find("[inclinometer] Tilt angle changed!"), std::string::npos) << service.Report();
    }
    ASSERT_GE(database.Count("Pass_type IS NULL"), 1) << "the kill came after the third person had left";

    // The rebuilt counter's ids follow every id of the first.
    std::map<long long, std::vector<std::string>> logged;  // object id -> its passes
    long long last_of_first = 0;
    for (const Pass& pass : passes) {
        logged[pass.id].push_back(pass.type);
        if (pass.counter == 0)
            last_of_first = std::max(last_of_first, pass.id);
    }
    for (const Pass& pass : passes) {
        if (pass.counter == 1) {
            EXPECT_GT(pass.id, last_of_first) << pass.type << " ID " << pass.id;
        }
    }

    {
        ServiceProcess start(Arguments(false), Environment());
        ASSERT_TRUE(start.WaitForExit(testing_support::UnderEmulator() ? 300s : 60s));
        EXPECT_NE(start.Output().find("[alarms] Settled "), std::string::npos) << start.Report();
    }
    EXPECT_EQ(database.Count("Pass_type IS NULL"), 0);

    // Each stored object holds exactly the passes of its log lines (the base read at the first start
    // is 0), and is settled to its net direction on its latest row.
    std::map<long long, std::vector<std::string>> stored;
    std::map<long long, std::vector<std::string>> pass_types;
    for (const auto& row : database.Query("SELECT Object_id, Alarm_type, Pass_type FROM Alarms ORDER BY Alarm_id")) {
        stored[std::stoll(row.at(0))].push_back(row.at(1));
        pass_types[std::stoll(row.at(0))].push_back(row.at(2));
    }
    EXPECT_EQ(stored, logged);
    for (const auto& [id, types] : stored) {
        int net = 0;
        for (const std::string& type : types) net += type == "Incoming" ? 1 : -1;
        std::vector<std::string> expected(types.size(), "0");
        expected.back() = std::to_string(std::max(-1, std::min(1, net)));
        EXPECT_EQ(pass_types[id], expected) << "object " << id;
    }
}

const TiltScene kTiltScenes[] = {
    {"SingleCamera", {320, 240, 200.0, 260.0, 15.0, 0.0, false}},
    {"Stereo", {320, 240, 200.0, 260.0, 15.0, 0.0, true}},
};

INSTANTIATE_TEST_SUITE_P(Cameras, TiltChangeProcessTest, ::testing::ValuesIn(kTiltScenes),
                         [](const ::testing::TestParamInfo<TiltScene>& scene_info) {
                             return std::string(scene_info.param.name);
                         });

}  // namespace
