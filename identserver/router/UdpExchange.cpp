// UdpExchange: a connected datagram socket, poll() between sends, each datagram judged by the caller.
#include "identserver/router/UdpExchange.h"

#include "identserver/router/DefaultGateway.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace {

constexpr std::uint16_t gatewayPort = 5351; // NAT-PMP's and PCP's

template <typename Address> socklen_t copyAddress(const Address& from, sockaddr_storage& to)
{
    std::copy_n(reinterpret_cast<const unsigned char*>(&from), sizeof from, reinterpret_cast<unsigned char*>(&to));
    return sizeof from;
}

// The family's default gateway on port 5351 in `address`; its length, or 0 without one.
socklen_t gatewayAddress(int family, sockaddr_storage& address)
{
    if (family == AF_INET) {
        auto gateway = DefaultGatewayIpv4();
        if (!gateway)
            return 0;
        gateway->sin_port = htons(gatewayPort);
        return copyAddress(*gateway, address);
    }
    auto gateway = DefaultGatewayIpv6();
    if (!gateway)
        return 0;
    gateway->sin6_port = htons(gatewayPort);
    return copyAddress(*gateway, address);
}

} // namespace

UdpExchange::UdpExchange(int family, const std::optional<Server>& server)
{
    sockaddr_storage gateway = server ? server->address : sockaddr_storage{};
    const socklen_t length = server ? server->length : gatewayAddress(family, gateway);
    if (length == 0)
        return;
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    socklen_t localLength = sizeof local_;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&gateway), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local_), &localLength) != 0) {
        ::close(fd);
        return;
    }
    fd_.reset(fd);
}

bool UdpExchange::Run(std::span<const std::uint8_t> request, MappingDeadline deadline, const Judge& judge)
{
    if (fd_.get() < 0)
        return false;
    using std::chrono::steady_clock;
    std::chrono::milliseconds interval(250);
    steady_clock::time_point nextSend = steady_clock::now();
    std::array<std::uint8_t, 1104> received{}; // the longest PCP message, and a little more to see it is longer
    for (;;) {
        const steady_clock::time_point now = steady_clock::now();
        if (now >= deadline)
            return false;
        if (now >= nextSend) {
            ::send(fd_.get(), request.data(), request.size(), 0);
            nextSend = now + interval;
            interval *= 2;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(nextSend, deadline) - now);
        pollfd ready{fd_.get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count()) + 1) <= 0)
            continue;
        const ssize_t length = ::recv(fd_.get(), received.data(), received.size(), 0);
        if (length < 0) {
            if (errno == ECONNREFUSED) // nothing listens on the gateway's port
                return false;
            continue;
        }
        switch (judge(std::span<const std::uint8_t>(received.data(), static_cast<std::size_t>(length)))) {
        case Verdict::Take:
            return true;
        case Verdict::Foreign:
            return false;
        case Verdict::Skip:
            break;
        }
    }
}
