#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace testing_support {

// True when a TCP socket can bind `port` on all interfaces right now.
inline bool PortIsFree(int port)
{
    const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (socket_fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(socket_fd);
    return free;
}

// True when a server accepts a TCP connection on 127.0.0.1 at `port` right now.
inline bool IsListening(int port)
{
    const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (socket_fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool listening = connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(socket_fd);
    return listening;
}

// The first of `count` consecutive TCP ports that were all free a moment ago.
inline int FreePortRange(int count)
{
    std::random_device seed;
    std::mt19937 random(seed());
    // Below the kernel's ephemeral range (32768 and up), where the client sockets of tests running
    // at the same time would take ports between this check and the server's bind.
    std::uniform_int_distribution<int> base(20000, 32000 - count);
    for (;;) {
        const int first = base(random);
        bool all_free = true;
        for (int port = first; port < first + count && all_free; ++port)
            all_free = PortIsFree(port);
        if (all_free)
            return first;
    }
}

// How a test's attempt to start its servers on a block of ports went.
enum class PortStart {
    kServing,    // the servers took their ports (whatever else the attempt found, its own checks say)
    kPortInUse,  // a server found one of the ports taken: the attempt is made again on other ports
};

// True when `text` (a server's error, the log of a service) says that one of the `count` ports from
// `first` was in use: GStreamer's TCP server ("port N is in use: ... Address already in use"),
// Boost.Asio's acceptor ("Can not listen on 127.0.0.1:N: Address already in use") and the
// service's log of either name the port.
inline bool SaysPortInUse(const std::string& text, int first, int count)
{
    if (text.find("Address already in use") == std::string::npos)
        return false;
    const auto digit = [&](std::size_t at) { return std::isdigit(static_cast<unsigned char>(text[at])) != 0; };
    for (int port = first; port < first + count; ++port) {
        const std::string number = std::to_string(port);
        for (auto at = text.find(number); at != std::string::npos; at = text.find(number, at + 1))
            if ((at == 0 || !digit(at - 1)) && (at + number.size() == text.size() || !digit(at + number.size())))
                return true;
    }
    return false;
}

// Starts a test's servers on `count` consecutive ports that were free a moment ago: `start(first)`
// starts them on ports first..first + count - 1 and tells whether one found its port taken. Between
// the check and a server's bind any program may take a port; then the start is made again on other
// ports, kPortAttempts times in all, after which the test fails naming every port tried. Returns the
// first port of the block the servers took, none when every attempt met a taken port.
constexpr int kPortAttempts = 5;

template <typename Start>
std::optional<int> StartOnFreePorts(int count, Start&& start)
{
    std::string tried;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const int first = FreePortRange(count);
        if (start(first) == PortStart::kServing)
            return first;
        tried += (tried.empty() ? "" : ", ") + std::to_string(first) +
                 (count > 1 ? "-" + std::to_string(first + count - 1) : std::string());
    }
    ADD_FAILURE() << "A port was in use at each of " << kPortAttempts << " starts of the servers, on ports " << tried;
    return std::nullopt;
}

}  // namespace testing_support
