// Runs the built service binary as a user would: options, configuration file, signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "application/runtime/unique_fd.h"
#include "support/ports.h"
#include "support/service_process.h"

namespace {

namespace fs = boost::filesystem;
using testing_support::ServiceProcess;

TEST(ServiceProcessTest, VersionPrintsTwoLinesAndExitsZero)
{
    ServiceProcess service({"--version"});
    ASSERT_TRUE(service.WaitForExit(std::chrono::seconds(60)));
    EXPECT_EQ(service.ExitCode(), 0);
    const std::string out = service.Output();
    EXPECT_EQ(out.rfind("flowtally 3.3\n", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST(ServiceProcessTest, HelpPrintsOptionGroupsAndExitsOne)
{
    ServiceProcess service({"--help"});
    // A test's wait for what a service that has ended can no longer do ends with the service.
    EXPECT_FALSE(service.WaitUntil([] { return false; }, std::chrono::hours(1)));
    EXPECT_EQ(service.Report().rfind("the service exited with code 1; its output:\n", 0), 0u) << service.Report();
    ASSERT_TRUE(service.WaitForExit(std::chrono::seconds(60)));
    EXPECT_EQ(service.ExitCode(), 1);
    EXPECT_NE(service.Output().find("Generic options:"), std::string::npos);
    EXPECT_NE(service.Output().find("Configuration:"), std::string::npos);
}

// The read end of a pipe that the service inherits, named as `--config <(...)` names one; the
// writer stays here. Both ends are closed when it goes.
class InheritedPipe {
public:
    InheritedPipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0 || ::fcntl(fds[0], F_SETFD, 0) != 0)
            throw std::runtime_error("pipe failed");
        m_read.reset(fds[0]);
        m_write.reset(fds[1]);
    }
    std::string Path() const { return "/dev/fd/" + std::to_string(m_read.get()); }
    // Once the service holds the read end.
    void CloseReadEnd() { m_read.reset(); }
    // Writes `text` and closes the write end: the reader sees its end.
    void WriteAndClose(const std::string& text)
    {
        ASSERT_EQ(::write(m_write.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        m_write.reset();
    }

private:
    util::UniqueFd m_read;
    util::UniqueFd m_write;
};

// A configuration that can not be read ends the start with the fatal line naming it, at once: a
// FIFO without a writer, a device and an endless file hold nothing up (the process is killed when
// the wait runs out). The null device reads as an empty configuration and a pipe is read to its
// writer's end: the start goes on to refuse a value out of its range, on the command line or in
// the pipe.
TEST(ServiceProcessTest, ConfigurationThatCanNotBeReadIsFatal)
{
    testing_support::TempDir dir;
    const std::string fifo = dir.Path("fifo.conf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string larger = dir.Path("larger.conf");
    std::ofstream(larger) << "#" << std::string(1048576, 'c') << "\n";
    // Saved as UTF-16 by a Windows editor (byte-order mark, CRLF, no line break at the end).
    const std::string wide = dir.Path("wide.conf");
    {
        std::ofstream file(wide, std::ios::binary);
        file << "\xFF\xFE";
        for (const char c : std::string("stereo=false\r\nimage_port=8080")) file << c << '\0';
    }
    InheritedPipe pipe;
    const std::string out_of_range = "Option stream_port is out of range 0..65535: 70000";
    const struct {
        std::vector<std::string> arguments;
        std::string message;
        bool from_pipe = false;  // the pipe's writer writes once the service reads the configuration
    } cases[] = {
        {{"--config", "/nonexistent/flowtally.conf"}, "Can not open configuration file '/nonexistent/flowtally.conf'"},
        {{"--config", "/proc/self/mem"}, "Can not read configuration file '/proc/self/mem': "},
        {{"--config", fifo}, "Configuration file '" + fifo + "' is a pipe nobody writes"},
        {{"--config", dir.Path()}, "Configuration file '" + dir.Path() + "' is not a regular file"},
        {{"--config", "/dev/zero"}, "Configuration file '/dev/zero' is not a regular file"},
        {{"--config", larger}, "Configuration file '" + larger + "' is larger than 1048576 bytes"},
        {{"--config", "/proc/self/pagemap"}, "Configuration file '/proc/self/pagemap' is larger than 1048576 bytes"},
        {{"--config", wide}, "Configuration file '" + wide + "' is UTF-16 text: save it as UTF-8"},
        {{"--config", "/dev/null", "--stream_port=70000"}, out_of_range},
        {{"--config", pipe.Path()}, out_of_range, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        ServiceProcess service(c.arguments);
        if (c.from_pipe) {
            pipe.CloseReadEnd();
            ASSERT_TRUE(service.WaitForOutput("[main] Reading configuration from file.", std::chrono::seconds(60)))
                << service.Report();
            pipe.WriteAndClose("stream_port=70000\n");
        }
        ASSERT_TRUE(service.WaitForExit(std::chrono::seconds(60))) << service.Report();
        EXPECT_EQ(service.Report().rfind("the service was ended by signal " + std::to_string(SIGABRT) + " (", 0), 0u);
        // A file read past its bound stops the test before the endless one.
        ASSERT_NE(service.Output().find("Uncaught exception during initialization: class: St13runtime_error; "
                                        "message: " + c.message),
                  std::string::npos)
            << service.Report();
    }
}

// The library fills its texts' placeholders until none is left: a name or value holding one
// would spin the start for good (the process is killed when the wait runs out).
TEST(ServiceProcessTest, PlaceholderOfTheLibrarysTextsInAnOptionIsShownEscaped)
{
    testing_support::TempDir dir;
    const auto config = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir.Path(name)) << text;
        return "--config=" + dir.Path(name);
    };
    const std::pair<std::string, std::string> cases[] = {
        {"--stream_port=%value%", "the argument ('\\x25value\\x25') for option '--stream_port' is invalid"},
        {"--%canonical_option%", "unrecognised option '--\\x25canonical_option\\x25'"},
        {config("value.conf", "stream_port=%value%\n"),
         "the argument ('\\x25value\\x25') for option 'stream_port' is invalid"},
        {config("line.conf", "%invalid_line%\n"),
         "the options configuration file contains an invalid line '\\x25invalid_line\\x25'"},
    };
    for (const auto& [argument, message] : cases) {
        SCOPED_TRACE(argument);
        ServiceProcess service({argument});
        ASSERT_TRUE(service.WaitForExit(std::chrono::seconds(60))) << service.Report();
        EXPECT_FALSE(service.ExitedNormally());
        const std::string out = service.Output();
        const auto fatal = out.find("Uncaught exception during initialization: class: ");
        ASSERT_NE(fatal, std::string::npos) << out;
        EXPECT_NE(out.find("; message: " + message + "\n", fatal), std::string::npos) << out;
    }
}

TEST(ServiceProcessTest, StopsInOrderOnSigterm)
{
    testing_support::TempDir dir;
    // The image port's branch takes the frames: a capture that feeds nothing fails at its first
    // frame, and that failure would race the signal. The image server has its port once the
    // capture's thread starts.
    std::optional<ServiceProcess> started;
    const auto port = testing_support::StartOnFreePorts(1, [&](int first) {
        started.reset();
        started.emplace(std::vector<std::string>{
            "--algo_enabled=false", "--stereo=false", "--stream_port=0", "--image_port=" + std::to_string(first),
            "--inclinometer=false",
            "--pipeline=videotestsrc is-live=true ! capsfilter "
            "caps=video/x-raw,format=GRAY8,width=64,height=48,framerate=10/1 name=tail",
            "--error_file_directory=" + dir.Path("errors"), "--angle_file_path=" + dir.Path("angle"),
            "--alarms=" + dir.Path("alarms.sqlite"), "--set_leds=/bin/true"});
        return started->WaitUntilServing("[video_capture]  Pipeline thread is starting...", first, 1,
                                         std::chrono::seconds(30));
    });
    ASSERT_TRUE(port);
    ServiceProcess& service = *started;
    ASSERT_TRUE(service.WaitForOutput("[main] Initializing GStreamer...", std::chrono::seconds(30)))
        << service.Report();
    service.Signal(SIGTERM);
    ASSERT_TRUE(service.WaitForExit(std::chrono::seconds(60))) << service.Report();
    EXPECT_EQ(service.ExitCode(), 0) << service.Report();
    const std::string out = service.Output();
    // Other threads' lines may come between the main thread's.
    const auto caught = out.find("[main] Caught signal 15\n");
    const auto terminating = out.find("[main] Thread is going to be terminated.\n");
    const auto terminated = out.find("[main] Thread is terminated.\n");
    ASSERT_NE(caught, std::string::npos) << out;
    ASSERT_NE(terminating, std::string::npos) << out;
    ASSERT_NE(terminated, std::string::npos) << out;
    EXPECT_LT(caught, terminating);
    EXPECT_LT(terminating, terminated);
    // gstreamermm's criticals for wrappers of elements that are not installed (a device without
    // gstreamer1.0-x) come as one line of the log, if at all, never as GLib's own lines.
    EXPECT_EQ(out.find("g_type_add_interface_static"), out.rfind("g_type_add_interface_static")) << out;
    EXPECT_EQ(out.find("CRITICAL **"), std::string::npos) << out;

    // A stop while the configuration is read from a pipe whose writer writes nothing (nor closes)
    // ends the start in order (the process is killed when the wait runs out).
    InheritedPipe pipe;
    ServiceProcess reading({"--config", pipe.Path()});
    pipe.CloseReadEnd();
    ASSERT_TRUE(reading.WaitForOutput("[main] Reading configuration from file.", std::chrono::seconds(60)))
        << reading.Report();
    reading.Signal(SIGTERM);
    ASSERT_TRUE(reading.WaitForExit(std::chrono::seconds(60))) << reading.Report();
    EXPECT_EQ(reading.ExitCode(), 0) << reading.Report();
    EXPECT_NE(reading.Output().find("[main] Caught signal 15\n"), std::string::npos) << reading.Report();
    EXPECT_EQ(reading.Output().find("Initializing GStreamer"), std::string::npos) << reading.Report();
}

}  // namespace
