/*
 * Checks that LimitStreamClients makes a tcpserversink serving a live Matroska stream drop a
 * client that stops reading, while a client that keeps reading goes on. Each case builds the bin
 * on a free port, applies the limits, and runs it on a PipelineMessageProcessor thread. It then
 * connects a reading StreamClient and a stalled socket, watches the server's num-handles count
 * rise to 2, and waits for the drop log line. After the line appears, the count must fall to 1 and
 * the reader must still get bytes. The bin and the manager are optionals, so each port attempt can
 * rebuild them in the right order.
 */
#include "application/streaming/stream_clients.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "application/streaming/pipeline_message_processor.h"
#include "application/streaming/streaming_test_support.h"
#include "support/ports.h"
#include "support/stream_client.h"

namespace {

using namespace std::chrono_literals;
using streaming_test::LogCapture;
using streaming_test::RecordingManager;
using streaming_test::WaitUntil;

// A client that connects and never reads, with the smallest receive buffer the system allows.
util::UniqueFd StalledClient(unsigned short port)
{
    // SO_RCVBUF is set before connect, so the small window applies from the handshake on; the
    // kernel raises values below its minimum. The socket is returned invalid when connect fails,
    // and the caller checks isValid.
    util::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int small = 1024;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return util::UniqueFd();
    return socket;
}

int NumberOfClients(streaming::Bin& bin)
{
    guint handles = 0;
    // The tcpserversink's num-handles property gives the number of clients it currently serves.
    g_object_get(bin.GetPipeline()->get_element("server")->gobj(), "num-handles", &handles, nullptr);
    return static_cast<int>(handles);
}

TEST(StreamClientsTest, StalledClientIsDroppedWithALogLineWhileAReadingClientGoesOn)
{
    struct Case {
        const char* what;
        streaming::StreamClientLimits limits;
    };
    // In each case one limit is small and the other far out of reach, 2 MiB against 600·10^9 or
    // 2^40 against 10^9, so only the limit the case names can drop the stalled client.
    const Case cases[] = {
        {"queue bound", {2 * 1024 * 1024, 600ull * 1000 * 1000 * 1000}},
        {"send timeout", {std::int64_t{1} << 40, 1000ull * 1000 * 1000}},
    };
    ASSERT_TRUE(streaming::InitGstreamer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        std::optional<streaming::Bin> bin;
        std::optional<RecordingManager> manager;  // ends the bin's thread before the bin goes
        const auto served_from = testing_support::StartOnFreePorts(1, [&](int first) {
            // The old thread stops before its bin is replaced by emplace.
            manager.reset();
            bin.emplace("limited",
                        "videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=25/1 ! "
                        "matroskamux streamable=true ! tcpserversink name=server host=127.0.0.1 sync=false port=" +
                            std::to_string(first));
            // Limits are applied before the thread starts the pipeline, so they hold from the
            // first client on.
            streaming::LimitStreamClients(*bin, c.limits);
            manager.emplace();
            manager->Get().CreateThread<streaming::PipelineMessageProcessor>(std::ref(*bin));
            // The server has its port once the pipeline goes on to play.
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return log.Contains("[limited] Setting pipeline to PLAYING...") || !manager->Failures().empty();
                },
                10s));
            const auto failures = manager->Failures();
            // Only a single failure that names this port as in use asks for another port; any
            // other outcome counts as serving and is caught by the ASSERT on the PLAYING line
            // below.
            return failures.size() == 1 && testing_support::SaysPortInUse(failures.front(), first, 1)
                       ? testing_support::PortStart::kPortInUse
                       : testing_support::PortStart::kServing;
        });
        ASSERT_TRUE(served_from);
        const auto port = static_cast<unsigned short>(*served_from);
        ASSERT_TRUE(log.Contains("[limited] Setting pipeline to PLAYING..."))
            << ::testing::PrintToString(manager->Failures());

        StreamClient reader(port);
        // The reader connects first, so the stalled socket is the second client.
        util::UniqueFd stalled = StalledClient(port);
        ASSERT_TRUE(stalled.isValid());
        // The reader keeps reading while the second client connects, so it never lags itself.
        ASSERT_TRUE(WaitUntil(
            [&] {
                // A size of (size_t)-1 reads whatever arrives within 10 ms, so the reader keeps
                // draining and never fills its own buffers.
                reader.Read(static_cast<std::size_t>(-1), 10ms);
                return NumberOfClients(*bin) == 2;
            },
            5s));

        // The reading client reads all along; the stalled one must be dropped meanwhile.
        const std::string dropped = "[limited] Stream client on port " + std::to_string(port) +
                                    " dropped: it does not take the stream fast enough";
        std::size_t bytes_before_drop = 0;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Reads in 100 ms slices until the drop line appears or 20 s pass; the bytes counted prove
        // the reader got data while the other client stalled.
        while (!log.Contains(dropped) && std::chrono::steady_clock::now() < deadline)
            bytes_before_drop += reader.Read(static_cast<std::size_t>(-1), 100ms).bytes.size();
        ASSERT_TRUE(log.Contains(dropped)) << NumberOfClients(*bin) << " clients, bytes read " << bytes_before_drop;
        EXPECT_GT(bytes_before_drop, 0u);
        // The server names the client before it removes it: the count falls to 1 after the line,
        // while the reader reads on.
        EXPECT_TRUE(WaitUntil(
            [&] {
                reader.Read(static_cast<std::size_t>(-1), 10ms);
                return NumberOfClients(*bin) == 1;
            },
            10s))
            << NumberOfClients(*bin) << " clients";
        // Data must still arrive within 500 ms after the drop.
        EXPECT_GT(reader.Read(static_cast<std::size_t>(-1), 500ms).bytes.size(), 0u) << "the reader goes on";
        EXPECT_TRUE(manager->Failures().empty());
        // Stops the thread here, before the next case replaces the bin and the manager.
        manager->Shutdown();
    }
}

}  // namespace
