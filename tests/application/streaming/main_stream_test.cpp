// Starts the built service with a live test pattern and reads its Matroska stream with
// gst-launch-1.0 over TCP on 127.0.0.1.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/optional.hpp>

#include "application/streaming/streaming_test_support.h"
#include "support/launcher.h"
#include "support/ports.h"

// The test's own environment, handed unchanged to every child that posix_spawnp starts.
extern char** environ;

namespace {

using streaming_test::WaitUntil;

// A child process whose standard output and error go to a file; killed if still running at the end.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& command, const std::string& output_path)
        : m_arguments(testing_support::LaunchCommand(command))
    {
        std::vector<char*> argv;
        // posix_spawnp takes non-const pointers but does not write through them.
        for (const auto& argument : m_arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        // The argument vector must end with a null pointer.
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened in the child as its standard output and truncated, so every ChildProcess starts
        // with an empty log, even when a path is reused.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // The dup2 comes after the open, so standard error shares the same open file and offset,
        // and lines from both streams land in the order they are written.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // posix_spawnp looks up argv[0] on PATH, so a bare name such as gst-launch-1.0 works. It
        // returns an error number rather than -1; any nonzero result leaves Started() false.
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        m_output_path = output_path;
    }

    // Only a child that was started and not yet reaped is killed; the waitpid after SIGKILL reaps
    // it so no zombie is left. A child already reaped by WaitForExit is not signalled again.
    ~ChildProcess()
    {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool Started() const { return m_pid > 0; }
    void Signal(int signal_number) { kill(m_pid, signal_number); }

    // The raw wait status once the process has ended, or none when it is still running at the deadline.
    boost::optional<int> WaitForExit(std::chrono::milliseconds timeout)
    {
        // WNOHANG makes each poll return at once: 0 while the child runs, its pid when it is
        // reaped. After reaping, later calls fail, and m_status keeps the first status.
        WaitUntil(
            [this] {
                int status = 0;
                if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                    m_status = status;
                return m_status.has_value();
            },
            timeout);
        return m_status;
    }

    // Reads the whole file again on each call, so it shows everything the child has written so
    // far. If the file cannot be opened, the result is an empty string.
    std::string Output() const
    {
        std::ifstream file(m_output_path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::size_t CountInOutput(const std::string& text) const
    {
        const std::string output = Output();
        std::size_t count = 0;
        // The search resumes after the end of each match, so matches do not overlap: "aa" counts 2
        // in "aaaa".
        for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++count;
        return count;
    }

private:
    std::vector<std::string> m_arguments;
    pid_t m_pid = -1;
    std::string m_output_path;
    // Set once the child is reaped; it also tells the destructor not to kill the child.
    boost::optional<int> m_status;
};

class MainStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path of the service executable under test comes from the environment; the ASSERT in
        // SetUp ends the test when it is unset.
        const char* binary = std::getenv("FLOWTALLY_BINARY");
        ASSERT_NE(binary, nullptr) << "FLOWTALLY_BINARY is not set";
        m_binary = binary;
        // unique_path replaces each % with a random hex digit, so concurrent runs never share logs
        // or files.
        m_dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("flowtally-stream-%%%%%%%%");
        boost::filesystem::create_directories(m_dir);
    }

    void TearDown() override
    {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_dir, ignored);
    }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    std::string m_binary;
    boost::filesystem::path m_dir;
};

TEST_F(MainStreamTest, ServesTimeStampedMatroskaToEarlyAndLateClientsAndStopsOnSigterm)
{
    // The service's stream server has its port once the capture pipeline goes on to play.
    std::unique_ptr<ChildProcess> service;
    // The lambda starts the service on the offered port and reports kPortInUse only when the
    // service's output says that port was taken.
    const auto served_from = testing_support::StartOnFreePorts(1, [&](int first) {
        // Kills any earlier attempt before the next one starts, so only one service runs and the
        // new one truncates service.log afresh.
        service.reset();
        service = std::make_unique<ChildProcess>(
            std::vector<std::string>{
                m_binary, "--algo_enabled=false", "--image_port=0", "--inclinometer=false",
                "--stream_port=" + std::to_string(first), "--error_file_directory=" + Path("errors"),
                "--angle_file_path=" + Path("camera_angle"),
                "--pipeline=videotestsrc is-live=true ! capsfilter caps=\"video/x-raw,format=GRAY8,"
                "width={camera_width},height={camera_height},framerate=25/1\" name=tail"},
            Path("service.log"));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a lambda that
        // returns a value.
        EXPECT_TRUE(service->Started());
        EXPECT_TRUE(WaitUntil(
            [&] {
                // The wait also ends when the service has already exited, for example on a taken
                // port, so a failed start does not use up the full 10 s.
                return service->CountInOutput("[video_capture] Setting pipeline to PLAYING...") == 1 ||
                       service->WaitForExit(std::chrono::milliseconds(0)).has_value();
            },
            std::chrono::seconds(10)))
            << service->Output();
        return testing_support::SaysPortInUse(service->Output(), first, 1) ? testing_support::PortStart::kPortInUse
                                                                           : testing_support::PortStart::kServing;
    });
    ASSERT_TRUE(served_from);
    const std::string port = std::to_string(*served_from);
    ASSERT_TRUE(service->Started());
    ASSERT_EQ(service->CountInOutput("[video_capture] Setting pipeline to PLAYING..."), 1u) << service->Output();

    // Clients that connect as soon as the port listens and a second later. Each must get the stream
    // header, then a segment, then time-stamped frames: silent=false with -v prints one "chain" line
    // per frame, with its time stamp, and GStreamer warns of a frame that comes before its segment.
    std::vector<std::unique_ptr<ChildProcess>> clients;
    // The second client joins after the service has streamed for 1.5 s, to check that a late
    // joiner still gets the header and a segment first.
    for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(1500)}) {
        std::this_thread::sleep_for(delay);
        // Logs are named client0.log and client1.log, from the vector's size before the push.
        const std::string log = Path("client" + std::to_string(clients.size()) + ".log");
        clients.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{"gst-launch-1.0", "-v", "tcpclientsrc", "host=127.0.0.1", "port=" + port, "!",
                                     "matroskademux", "!", "fakesink", "num-buffers=50", "silent=false"},
            log));
        ASSERT_TRUE(clients.back()->Started());
    }
    for (const auto& client : clients) {
        // Each frame prints one chain line, so 50 of them means all frames from num-buffers=50
        // arrived.
        ASSERT_TRUE(WaitUntil([&] { return client->CountInOutput("chain   ***") >= 50; }, std::chrono::seconds(10)))
            << client->Output();
        EXPECT_EQ(client->CountInOutput("pts: none"), 0u) << client->Output();
        EXPECT_EQ(client->CountInOutput("Got data flow before segment event"), 0u) << client->Output();
    }
    // Signal 15 is SIGTERM, so the service must log that signal once, stop its thread and exit
    // with status 0.
    service->Signal(SIGTERM);
    const auto service_status = service->WaitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(service_status.has_value()) << "the service did not stop";
    EXPECT_TRUE(WIFEXITED(*service_status) && WEXITSTATUS(*service_status) == 0) << service->Output();
    EXPECT_EQ(service->CountInOutput("[main] Caught signal 15"), 1u);
    EXPECT_EQ(service->CountInOutput("[main] Thread is terminated."), 1u);

    // Each client has read its 50 frames and ended on its own.
    for (const auto& client : clients) {
        // The clients are checked after the service has gone; fakesink's num-buffers makes each
        // client end with EOS by itself and exit 0.
        const auto client_status = client->WaitForExit(std::chrono::seconds(5));
        ASSERT_TRUE(client_status.has_value()) << "the client did not end";
        EXPECT_TRUE(WIFEXITED(*client_status) && WEXITSTATUS(*client_status) == 0) << client->Output();
    }
}

}  // namespace
