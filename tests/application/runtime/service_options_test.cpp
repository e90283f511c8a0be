#include "application/runtime/service_options.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "application/runtime/log_channels.h"
#include "application/runtime/unique_fd.h"
#include "support/log_capture.h"
#include "support/service_process.h"

namespace {

namespace fs = boost::filesystem;
namespace po = boost::program_options;

// The text of the std::runtime_error (or the option library's error, such as a line it cannot
// read) the call throws; empty when it throws none.
std::string RuntimeErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    } catch (const po::error& error) {
        return error.what();
    }
    return std::string();
}

// Opens the write end of a FIFO as soon as a reader has opened it, and closes it again: a reader
// that waits in open for a writer goes on. Until destroyed, which joins its thread.
class FifoWriter {
public:
    explicit FifoWriter(const std::string& path)
        : m_thread([this, path] {
              while (!m_done.load()) {
                  const util::UniqueFd end(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                  if (end.isValid())
                      return;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~FifoWriter()
    {
        m_done = true;
        m_thread.join();
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

class ServiceOptionsTest : public ::testing::Test {
protected:
    ServiceOptionsParser::Outcome Parse(std::vector<std::string> args)
    {
        args.insert(args.begin(), "flowtally");
        std::vector<const char*> argv;
        for (const auto& a : args)
            argv.push_back(a.c_str());
        return m_parser.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    }

    // A new file in the test's directory each time.
    std::string WriteConfig(const std::string& text)
    {
        const std::string path = m_dir.Path("flowtally-" + std::to_string(++m_configs) + ".conf");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    testing_support::TempDir m_dir;
    int m_configs = 0;
    ServiceOptions m_options;
    ServiceOptionsParser m_parser{m_options};
    LogSource m_logger = Logger::GetLogSource("main");
};

TEST_F(ServiceOptionsTest, DefaultsExpandStereoPipeline)
{
    ASSERT_EQ(Parse({}), ServiceOptionsParser::Outcome::kRun);
    m_parser.Finalize(m_logger);
    EXPECT_EQ(m_options.pipeline,
              "v4l2src device=/dev/video0 ! capsfilter "
              "caps=\"video/x-raw,width=640,height=240,framerate=25/1\" name=tail");
    EXPECT_EQ(m_options.image_port, 11009);
    EXPECT_EQ(m_options.stream_port, 11010);
    EXPECT_EQ(m_options.skip_ms, 5000u);
    EXPECT_DOUBLE_EQ(m_options.max_valid_angle, 0.4363323129985824);
    EXPECT_EQ(m_options.motion_subject, kMotionOnlyPeople);
    EXPECT_TRUE(m_options.inclinometer);
    EXPECT_TRUE(m_options.algo_may_drop);
}

TEST_F(ServiceOptionsTest, MonoCameraKeepsWidthAndEveryMacroIsReplaced)
{
    EXPECT_EQ(ExpandPipelineMacros("{camera_width}x{camera_height} {camera_width} {other}", 320, 240, false),
              "320x240 320 {other}");
    EXPECT_EQ(ExpandPipelineMacros("{camera_width}", 320, 240, true), "640");
}

TEST_F(ServiceOptionsTest, HelpWinsOverVersion)
{
    EXPECT_EQ(Parse({"--help", "--version"}), ServiceOptionsParser::Outcome::kHelp);
}

TEST_F(ServiceOptionsTest, ShortVersionSwitch)
{
    EXPECT_EQ(Parse({"-v"}), ServiceOptionsParser::Outcome::kVersion);
}

TEST_F(ServiceOptionsTest, HelpListsGroupsDefaultsAndTexts)
{
    std::ostringstream out;
    m_parser.PrintHelp(out);
    const std::string help = out.str();
    EXPECT_NE(help.find("Generic options:"), std::string::npos);
    EXPECT_NE(help.find("Configuration:"), std::string::npos);
    EXPECT_NE(help.find("only_people"), std::string::npos);
    EXPECT_NE(help.find("Alarms db name"), std::string::npos);
    EXPECT_LT(help.find("--inclinometer"), help.find("--algo_may_drop"));

    // The log_filter example names only channels the service logs on (the help breaks a long word
    // at the line's end, without a blank before the break).
    const std::string flat = std::regex_replace(help, std::regex("\n +"), "");
    std::smatch example;
    ASSERT_TRUE(std::regex_search(flat, example, std::regex("E\\.g\\., '([^']*)'"))) << help;
    const std::set<std::string> channels = {"*", channel::kMain, channel::kCapture, channel::kAlgo};
    std::istringstream items(example[1].str());
    for (std::string item; std::getline(items, item, ';');)
        EXPECT_EQ(channels.count(item.substr(0, item.find(':'))), 1u) << item;
    EXPECT_NE(flat.find("'" + std::string(channel::kCapture) + "' source"), std::string::npos) << flat;
}

TEST_F(ServiceOptionsTest, BoolOptionWithoutValueMeansTrue)
{
    Parse({"--debug", "--stereo=false"});
    EXPECT_TRUE(m_options.debug);
    EXPECT_FALSE(m_options.stereo);
}

// A refused text is named, quoted, with the choices, on the command line and in the file alike.
TEST_F(ServiceOptionsTest, MotionSubjectIsCaseSensitiveAndARefusalNamesTheValueAndTheChoices)
{
    Parse({"--motion_subject=anything"});
    EXPECT_EQ(m_options.motion_subject, kMotionAnything);

    const auto refusal = [](const std::string& logged) {
        return "Option motion_subject '" + logged + "' is neither 'only_people' nor 'anything'";
    };
    const std::pair<std::string, std::string> values[] = {{"Anything", "Anything"},
                                                          {"cats\n[main] forged", "cats\\n[main] forged"}};
    for (const auto& [value, logged] : values) {
        SCOPED_TRACE(value);
        ServiceOptions options;
        ServiceOptionsParser parser(options);
        const std::string argument = "--motion_subject=" + value;
        const char* argv[] = {"flowtally", argument.c_str()};
        try {
            parser.ParseCommandLine(2, argv);
            ADD_FAILURE() << "accepted";
        } catch (const po::validation_error& error) {
            EXPECT_EQ(error.kind(), po::validation_error::invalid_option_value);
            EXPECT_EQ(error.what(), refusal(logged));
        }
    }
    ServiceOptions options;
    ServiceOptionsParser parser(options);
    const std::string path = WriteConfig("motion_subject=cats\n");
    const char* argv[] = {"flowtally", "--config", path.c_str()};
    parser.ParseCommandLine(3, argv);
    try {
        parser.ReadConfigFile(m_logger);
        ADD_FAILURE() << "accepted";
    } catch (const po::validation_error& error) {
        EXPECT_EQ(error.what(), refusal("cats"));
    }
}

TEST_F(ServiceOptionsTest, CommandLineWinsOverFileAndUnknownKeysAreIgnored)
{
    const std::string path =
        WriteConfig("stream_port=1234\nimage_port=4321\nunknown_key=1\nversion=1\nlog_filter=*:fatal\n");
    Parse({"--config", path, "--stream_port=5555"});
    m_parser.ReadConfigFile(m_logger);
    EXPECT_EQ(m_options.stream_port, 5555);
    EXPECT_EQ(m_options.image_port, 4321);
    EXPECT_EQ(m_options.log_filter, "*:fatal");  // stored, though only the command line's filter is applied
}

TEST_F(ServiceOptionsTest, MissingConfigurationFileIsRefused)
{
    Parse({"--config", "/nonexistent/flowtally.conf"});
    EXPECT_EQ(RuntimeErrorOf([&] { m_parser.ReadConfigFile(m_logger); }),
              "Can not open configuration file '/nonexistent/flowtally.conf'");
}

// A file that opens and fails on read (as failing flash does) is not an empty configuration.
TEST_F(ServiceOptionsTest, ConfigurationFileThatFailsOnReadIsRefusedWithTheReason)
{
    const char* path = "/proc/self/mem";  // offset 0 is never mapped: reading it fails
    const util::UniqueFd probe(::open(path, O_RDONLY | O_CLOEXEC));
    char byte = 0;
    if (!probe.isValid() || ::read(probe.get(), &byte, 1) >= 0)
        GTEST_SKIP() << path << " does not fail on read here";
    const std::string reason = std::generic_category().message(errno);
    Parse({"--config", path});
    EXPECT_EQ(RuntimeErrorOf([&] { m_parser.ReadConfigFile(m_logger); }),
              "Can not read configuration file '/proc/self/mem': " + reason);
}

// A regular file (a symbolic link to one included), a pipe and the null device are read, up to
// 1 MiB; anything else, and an endless file, is refused at once. A FIFO without a writer is refused:
// should the read wait for one, the writer opened here lets it go on (and the test fail) rather
// than hang. A stop requested before the file is read whole ends the read with nothing stored.
TEST_F(ServiceOptionsTest, ConfigurationFileOfEachKindIsReadOrRefusedAtOnce)
{
    const std::string fifo = m_dir.Path("fifo.conf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = m_dir.Path("link.conf");
    fs::create_symlink(WriteConfig("stream_port=1234\n"), link);
    // Comments up to the bound, the key last: read whole, and one byte more refused.
    const std::string key = "stream_port=1234\n";
    const std::string comments = "#" + std::string(kMaxConfigurationFileSize - key.size() - 2, 'c') + "\n";
    const std::string largest = WriteConfig(comments + key);
    const std::string larger = WriteConfig("#" + comments + key);
    const std::string too_large = "is larger than 1048576 bytes";
    // A byte-order mark at the start is skipped; anywhere else it is part of a key. A comment may
    // follow a value.
    const std::string marked = WriteConfig("\xEF\xBB\xBF" + key);
    const std::string marked_later = WriteConfig("image_port=1\n\xEF\xBB\xBF" + key);
    const std::string commented = WriteConfig("stream_port=1234 # the door's stream\n");
    // A file that is not text stops the start, whatever its last line: UTF-16 (each line of a key
    // would read as an unknown key and be skipped), or any file holding a NUL byte. Other bytes, a
    // Latin-1 comment among them, are read as they are.
    const auto utf16 = [](const std::string& text, bool big_endian) {
        std::string wide = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char c : text) wide += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
        return wide;
    };
    const std::string windows = "stereo=false\r\nstream_port=1234";
    const std::string wide_le = WriteConfig(utf16(windows, false));
    const std::string wide_le_ended = WriteConfig(utf16(windows + "\r\n", false));
    const std::string wide_be = WriteConfig(utf16(windows, true));
    const std::string wide_be_ended = WriteConfig(utf16("# flowtally\n" + key, true));
    const std::string wide_unmarked = WriteConfig(utf16(key, false).substr(2));
    const std::string utf16_text = "' is UTF-16 text: save it as UTF-8";
    std::mt19937 random(70);
    std::string noise(4096, 'x');
    for (char& byte : noise) byte = static_cast<char>(1 + random() % 255);
    noise[1000] = '\0';
    const std::string random_bytes = WriteConfig(noise);
    const std::string nul_value = WriteConfig(key + "set_leds=1" + std::string(1, '\0') + " --forged\n");
    const std::string nul_unknown = WriteConfig(key + std::string("unknown=a\0b\n", 12));
    const std::string latin1 = WriteConfig("# caf\xE9 \xAB door \xBB\n" + key);
    const auto not_text = [](const std::string& path, int offset) {
        return "Configuration file '" + path + "' is not text: it holds a NUL byte (the first at offset " +
               std::to_string(offset) + ")";
    };
    // A line the library cannot read is shown escaped and whole.
    const std::string escape_line = WriteConfig(key + "ab\x1b[31m\n");
    const std::string invalid_line = "the options configuration file contains an invalid line ";
    // A pipe that holds the text and whose writer has gone, as `--config <(printf ...)` names one.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const util::UniqueFd pipe(ends[0]);
    ASSERT_EQ(::write(ends[1], key.data(), key.size()), static_cast<ssize_t>(key.size()));
    ::close(ends[1]);
    const std::atomic<int> stopped{1};

    const int kDefault = ServiceOptions().stream_port;
    const struct {
        std::string path;
        std::string error;  // empty: read
        int stream_port;
        StopRequest stop = StopRequest();
    } cases[] = {
        {link, "", 1234},
        {largest, "", 1234},
        {marked, "", 1234},
        {marked_later, "", kDefault},
        {commented, "", 1234},
        {"/dev/fd/" + std::to_string(pipe.get()), "", 1234},
        {"/dev/null", "", kDefault},
        {link, "", kDefault, StopRequest{&stopped, -1}},
        {larger, "Configuration file '" + larger + "' " + too_large, kDefault},
        {"/proc/self/pagemap", "Configuration file '/proc/self/pagemap' " + too_large, kDefault},
        {fifo, "Configuration file '" + fifo + "' is a pipe nobody writes", kDefault},
        {m_dir.Path(), "Configuration file '" + m_dir.Path() + "' is not a regular file", kDefault},
        {"/dev/zero", "Configuration file '/dev/zero' is not a regular file", kDefault},
        {"/dev/urandom", "Configuration file '/dev/urandom' is not a regular file", kDefault},
        {wide_le, "Configuration file '" + wide_le + utf16_text, kDefault},
        {wide_le_ended, "Configuration file '" + wide_le_ended + utf16_text, kDefault},
        {wide_be, "Configuration file '" + wide_be + utf16_text, kDefault},
        {wide_be_ended, "Configuration file '" + wide_be_ended + utf16_text, kDefault},
        {wide_unmarked, not_text(wide_unmarked, 1), kDefault},
        {random_bytes, not_text(random_bytes, 1000), kDefault},
        {nul_value, not_text(nul_value, static_cast<int>(key.size()) + 10), kDefault},
        {nul_unknown, not_text(nul_unknown, static_cast<int>(key.size()) + 9), kDefault},
        {latin1, "", 1234},
        {escape_line, invalid_line + "'ab\\x1b[31m'", kDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ServiceOptions options;
        ServiceOptionsParser parser(options);
        const char* argv[] = {"flowtally", "--config", c.path.c_str()};
        parser.ParseCommandLine(3, argv);
        std::string error;
        bool read = false;
        {
            const FifoWriter writer(fifo);
            error = RuntimeErrorOf([&] { read = parser.ReadConfigFile(m_logger, c.stop); });
        }
        // A file read past its bound stops the test before the endless one.
        ASSERT_EQ(error, c.error);
        EXPECT_EQ(read, c.error.empty() && !c.stop.IsRequested());
        EXPECT_EQ(options.stream_port, c.stream_port);
    }
}

TEST_F(ServiceOptionsTest, SkipIsIgnoredWhenFramesMayNotBeDropped)
{
    testing_support::LogCapture log;
    Parse({"--algo_may_drop=false"});
    m_parser.Finalize(m_logger);
    EXPECT_EQ(m_options.skip_ms, 0u);
    EXPECT_EQ(log.Count("[main, warning] algo_may_drop is set to false, non-zero skip_ms parameter value is ignored."),
              1);
}

TEST_F(ServiceOptionsTest, ZeroSkipGivesNoWarning)
{
    testing_support::LogCapture log;
    Parse({"--algo_may_drop=false", "--skip_ms=0"});
    m_parser.Finalize(m_logger);
    EXPECT_TRUE(log.Lines().empty());
}

// The board's start is compared as text with the stored "%Y-%m-%d" and "%H:%M:%S": only real days and
// times of day are written in that form; anything else is kept as written, with an error.
TEST_F(ServiceOptionsTest, BoardStartIsWrittenAsStoredOnlyForRealDaysAndTimes)
{
    struct Case {
        const char* option;
        const char* value;
        const char* used;            // null: reported as an error and kept
        const char* logged = nullptr;  // the value as the line quotes it, where it is not the value
    };
    // A value's control characters are escaped, so that it cannot start a line of its own, and a
    // very long one is cut.
    const std::string forged = "2026-08-01\n[main, info] Thread is terminated.";
    const std::string long_value(10240, '7');
    const std::string long_logged = std::string(kLoggedValueLimit, '7') + "... [cut, 10240 bytes]";
    const Case cases[] = {
        {"board_counter_start_date", forged.c_str(), nullptr, "2026-08-01\\n[main, info] Thread is terminated."},
        {"board_counter_start_time", long_value.c_str(), nullptr, long_logged.c_str()},
        {"board_counter_start_time", "\t8:0:0", nullptr, "\\t8:0:0"},
        {"board_counter_start_date", "2024-2-29", "2024-02-29"},  {"board_counter_start_date", "2000-02-29", "2000-02-29"},
        {"board_counter_start_date", "2023-02-29", nullptr},      {"board_counter_start_date", "2100-02-29", nullptr},
        {"board_counter_start_date", "2026-04-31", nullptr},      {"board_counter_start_date", "26-08-01", nullptr},
        {"board_counter_start_date", "2026-08-01 ", nullptr},     {"board_counter_start_date", "2026/08/01", nullptr},
        {"board_counter_start_time", "23:59:59", "23:59:59"},     {"board_counter_start_time", "7:5:3", "07:05:03"},
        {"board_counter_start_time", "24:00:00", nullptr},        {"board_counter_start_time", "08:00", nullptr},
        {"board_counter_start_time", "08:00:00:00", nullptr},     {"board_counter_start_time", "-1:00:00", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + "=" + c.value);
        ServiceOptions options;
        ServiceOptionsParser parser(options);
        const std::string option = std::string("--") + c.option;
        const char* argv[] = {"flowtally", option.c_str(), c.value};
        parser.ParseCommandLine(3, argv);
        testing_support::LogCapture log;
        parser.Finalize(m_logger);
        const std::string& value = std::string(c.option) == "board_counter_start_date"
                                       ? options.board_counter_start_date
                                       : options.board_counter_start_time;
        EXPECT_EQ(value, c.used ? c.used : c.value);
        const std::string prefix = std::string(c.used ? "[main, warning] " : "[main, error] ") + "Option " + c.option +
                                   " '" + (c.logged ? c.logged : c.value) + "' ";
        const std::size_t lines = c.used && std::string(c.used) == c.value ? 0 : 1;
        ASSERT_EQ(log.Lines().size(), lines) << ::testing::PrintToString(log.Lines());
        if (lines) {
            EXPECT_EQ(log.Lines()[0].rfind(prefix, 0), 0u) << log.Lines()[0];
        }
    }
}

TEST_F(ServiceOptionsTest, OutOfRangeValuesAreRefusedAndBoundsAccepted)
{
    struct Case {
        const char* argument;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {"--stream_port=70000", "Option stream_port is out of range 0..65535: 70000"},
        {"--image_port=-1", "Option image_port is out of range 0..65535: -1"},
        {"--skip_ms=-5", "Option skip_ms is out of range 0..2147483647: -5"},
        {"--skip_ms=2147483648", "Option skip_ms is out of range 0..2147483647: 2147483648"},
        {"--skip_ms=2147483647", ""},
        {"--skip_ms=0", ""},
    };
    for (const Case& c : cases) {
        ServiceOptions options;
        ServiceOptionsParser parser(options);
        const char* argv[] = {"flowtally", c.argument};
        parser.ParseCommandLine(2, argv);
        EXPECT_EQ(RuntimeErrorOf([&] { parser.Finalize(m_logger); }), c.error) << c.argument;
    }
}

TEST_F(ServiceOptionsTest, RepeatedSingleValueOptionIsAnError)
{
    EXPECT_THROW(Parse({"--stream_port=1", "--stream_port=2"}), po::error);
}

// The example configuration installed with the service: every key once, each at its default.
TEST_F(ServiceOptionsTest, ExampleConfigurationHoldsEveryKeyOnceAtItsDefault)
{
    const char* source = std::getenv("FLOWTALLY_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string example = std::string(source) + "/etc/flowtally.conf.example";
    std::ifstream file(example);
    ASSERT_TRUE(file) << example;

    // Each key is one the command line knows (an unknown one throws) and none comes twice.
    std::set<std::string> keys;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::string key = line.substr(0, line.find('='));
        EXPECT_TRUE(keys.insert(key).second) << key << " twice";
        ServiceOptions options;
        ServiceOptionsParser parser(options);
        // An empty value cannot follow "=" on the command line: it comes as the next argument.
        const bool empty = line.size() == key.size() + 1;
        const std::string argument = "--" + (empty ? key : line);
        const char* argv[] = {"flowtally", argument.c_str(), ""};
        EXPECT_NO_THROW(parser.ParseCommandLine(empty ? 3 : 2, argv)) << line;
    }
    EXPECT_EQ(keys.size(), 30u);

    Parse({"--config", example});
    m_parser.ReadConfigFile(m_logger);
    const ServiceOptions defaults;
    EXPECT_EQ(m_options.inclinometer, defaults.inclinometer);
    EXPECT_EQ(m_options.alarms, defaults.alarms);
    EXPECT_EQ(m_options.alarms_max_page_count, defaults.alarms_max_page_count);
    EXPECT_EQ(m_options.image_port, defaults.image_port);
    EXPECT_EQ(m_options.set_leds, defaults.set_leds);
    EXPECT_EQ(m_options.algo_config, defaults.algo_config);
    EXPECT_EQ(m_options.frame_buffer, defaults.frame_buffer);
    EXPECT_EQ(m_options.stream_port, defaults.stream_port);
    EXPECT_EQ(m_options.algo_width, defaults.algo_width);
    EXPECT_EQ(m_options.algo_height, defaults.algo_height);
    EXPECT_EQ(m_options.camera_width, defaults.camera_width);
    EXPECT_EQ(m_options.camera_height, defaults.camera_height);
    EXPECT_EQ(m_options.camera_angle, defaults.camera_angle);
    EXPECT_EQ(m_options.max_valid_angle, defaults.max_valid_angle);
    EXPECT_EQ(m_options.skip_ms, defaults.skip_ms);
    EXPECT_EQ(m_options.debug, defaults.debug);
    EXPECT_EQ(m_options.stereo, defaults.stereo);
    EXPECT_EQ(m_options.angle_file_path, defaults.angle_file_path);
    EXPECT_EQ(m_options.board_counter_start_date, defaults.board_counter_start_date);
    EXPECT_EQ(m_options.board_counter_start_time, defaults.board_counter_start_time);
    EXPECT_EQ(m_options.board_incoming_correction, defaults.board_incoming_correction);
    EXPECT_EQ(m_options.board_outgoing_correction, defaults.board_outgoing_correction);
    EXPECT_EQ(m_options.board_device, defaults.board_device);
    EXPECT_EQ(m_options.error_file_directory, defaults.error_file_directory);
    EXPECT_EQ(m_options.motion_sensitivity, defaults.motion_sensitivity);
    EXPECT_EQ(m_options.motion_subject, defaults.motion_subject);
    EXPECT_EQ(m_options.algo_enabled, defaults.algo_enabled);
    EXPECT_EQ(m_options.pipeline, defaults.pipeline);
    EXPECT_EQ(m_options.log_filter, defaults.log_filter);
    EXPECT_EQ(m_options.algo_may_drop, defaults.algo_may_drop);
}

}  // namespace
