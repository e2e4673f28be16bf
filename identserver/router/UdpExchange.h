// UdpExchange: one request to the default gateway's NAT-PMP/PCP port, sent again on a doubling interval until answered.
#pragma once

#include "identserver/router/RouterProtocol.h"
#include "platform/posix/UniqueDescriptor.h"

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

class UdpExchange
{
public:
    // Where requests go instead of the default gateway's port 5351 (tests).
    struct Server
    {
        sockaddr_storage address{};
        socklen_t length = 0;
    };

    // What a received datagram is to the request.
    enum class Verdict {
        Skip,    // not its answer (another request's, cut, forged): wait on
        Take,    // its answer
        Foreign, // the gateway speaks another protocol on the port: stop waiting
    };
    using Judge = std::function<Verdict(std::span<const std::uint8_t> datagram)>;

    // A socket of the family connected to the server, or to the family's default gateway on
    // port 5351: the kernel then keeps every datagram from any other source or port away.
    UdpExchange(int family, const std::optional<Server>& server);

    // False without a gateway or a socket.
    bool Open() const { return fd_.get() >= 0; }
    // This computer's address toward the gateway (the socket's own), sockaddr_in or sockaddr_in6.
    const sockaddr_storage& LocalAddress() const { return local_; }

    // Sends `request`, again after 250 ms, 500 ms, ..., until `judge` takes a datagram; false
    // at the deadline, on a foreign answer, or when nothing listens on the port.
    bool Run(std::span<const std::uint8_t> request, MappingDeadline deadline, const Judge& judge);

private:
    UniqueDescriptor fd_;
    sockaddr_storage local_{};
};
