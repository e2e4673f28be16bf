// PcpMapping: one UDP exchange per request with the gateway, retried on a doubling interval.
#include "identserver/router/PcpMapping.h"

#include "identserver/router/DefaultGateway.h"
#include "platform/posix/UniqueDescriptor.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace {

// Obtains, renews and removes a port mapping at a PCP server over UDP. Map and Unmap fill in the
// shared request_, and exchange sends it, resending until a matching answer, a definite failure or
// the deadline. request_ outlives a single call on purpose: its nonce and the granted address and
// port are sent again on renewal, and granted_ tells whether they belong to a live mapping. Each
// exchange opens its own socket, so the gateway and the local address are looked up afresh after a
// network change.
pcp::Nonce freshNonce()
{
    std::random_device random;
    pcp::Nonce nonce{};
    for (std::uint8_t& byte : nonce)
        byte = static_cast<std::uint8_t>(random());
    return nonce;
}

// The gateway's PCP address of the family, in `address`; its length, or 0 without one.
socklen_t gatewayAddress(int family, sockaddr_storage& address)
{
    if (family == AF_INET) {
        auto gateway = DefaultGatewayIpv4();
        if (!gateway)
            return 0;
        // The route lookup leaves the port at 0; connect needs it in network byte order.
        gateway->sin_port = htons(pcp::ServerPort);
        std::copy_n(reinterpret_cast<const unsigned char*>(&*gateway), sizeof *gateway,
                    reinterpret_cast<unsigned char*>(&address));
        return sizeof *gateway;
    }
    auto gateway = DefaultGatewayIpv6();
    if (!gateway)
        return 0;
    gateway->sin6_port = htons(pcp::ServerPort);
    std::copy_n(reinterpret_cast<const unsigned char*>(&*gateway), sizeof *gateway,
                reinterpret_cast<unsigned char*>(&address));
    return sizeof *gateway;
}

// The address this socket sends from, as PCP writes it (IPv4 in its mapped form).
pcp::Address clientAddress(int fd, int family)
{
    // The socket is already connected when this is called, so the kernel has chosen the local
    // address for the route to the gateway.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return pcp::AnyAddress(family == AF_INET);
    if (family == AF_INET) {
        std::array<std::uint8_t, 4> v4{};
        const auto& in = reinterpret_cast<const sockaddr_in&>(local);
        // sin_addr is in network byte order already, so its bytes are copied as they lie.
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&in.sin_addr), 4, v4.begin());
        return pcp::MappedIpv4(v4);
    }
    pcp::Address v6{};
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(local);
    std::copy_n(in6.sin6_addr.s6_addr, 16, v6.begin());
    return v6;
}

} // namespace

// A given `server` takes the place of the default gateway lookup in exchange.
PcpMapping::PcpMapping(int family, std::uint16_t internalPort, std::optional<Server> server)
    : family_(family), server_(server)
{
    request_.internalPort = internalPort;
    request_.protocol = pcp::TcpProtocol;
}

MappingAnswer PcpMapping::Map(std::chrono::seconds lifetime, MappingDeadline deadline)
{
    // Only a new mapping gets a new nonce. PCP recognises a mapping's owner by its nonce, so a
    // renewal with another one would be refused.
    if (!granted_) {
        request_.nonce = freshNonce();
        request_.suggestedExternalPort = IdentOutsidePort;
        request_.suggestedExternalAddress = pcp::AnyAddress(family_ == AF_INET);
    }
    // Set on every call, since Unmap leaves 0 here.
    request_.lifetime = static_cast<std::uint32_t>(lifetime.count());
    const std::optional<pcp::MapResponse> response = exchange(deadline);
    MappingAnswer answer;
    // Silence and an unsupported version both return the untouched default answer: there is no PCP
    // server to refuse anything.
    if (!response || response->result == static_cast<std::uint8_t>(pcp::Result::UnsupportedVersion))
        return answer;
    if (response->result != static_cast<std::uint8_t>(pcp::Result::Success)) {
        answer.kind = MappingAnswer::Kind::Refused;
        answer.reason = pcp::ResultText(response->result);
        return answer;
    }
    // Must be set before the port check, because Unmap does nothing without it. If 113 is asked
    // and 1024 assigned, the mapping on 1024 is removed within a second, granted_ is false again,
    // and the next Map starts with a new nonce.
    granted_ = true;
    request_.suggestedExternalPort = response->externalPort;
    request_.suggestedExternalAddress = response->externalAddress;
    if (response->externalPort != IdentOutsidePort) {
        // Another computer holds 113: a mapping on another port is of no use to ident.
        Unmap(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        answer.kind = MappingAnswer::Kind::HeldElsewhere;
        return answer;
    }
    answer.kind = MappingAnswer::Kind::Granted;
    answer.outsideAddress = pcp::AddressText(response->externalAddress);
    // The server may grant another lifetime than the one asked for, so its own figure is passed
    // on.
    answer.lifetime = std::chrono::seconds(response->lifetime);
    return answer;
}

void PcpMapping::Unmap(MappingDeadline deadline)
{
    if (!granted_)
        return;
    // In PCP a lifetime of 0 deletes the mapping, again identified by the kept nonce. The outcome
    // is not looked at: granted_ is cleared even when no answer comes.
    request_.lifetime = 0;
    exchange(deadline);
    granted_ = false;
}

std::optional<pcp::MapResponse> PcpMapping::exchange(MappingDeadline deadline)
{
    sockaddr_storage gateway = server_ ? server_->address : sockaddr_storage{};
    const socklen_t gatewayLength = server_ ? server_->length : gatewayAddress(family_, gateway);
    if (gatewayLength == 0)
        return std::nullopt;
    const UniqueDescriptor socket(::socket(family_, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Connecting a UDP socket sends nothing. It fixes the local address, limits receiving to
    // datagrams from this server, and lets a closed port show up as ECONNREFUSED.
    if (socket.get() < 0 || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&gateway), gatewayLength) != 0)
        return std::nullopt;
    // A PCP server compares this field with the datagram's source address and rejects a mismatch,
    // so it is filled in after connect and before the message is built.
    request_.clientAddress = clientAddress(socket.get(), family_);
    const std::vector<std::uint8_t> datagram = pcp::BuildMapRequest(request_);

    using std::chrono::steady_clock;
    std::chrono::milliseconds interval(250);
    steady_clock::time_point nextSend = steady_clock::now();
    std::array<std::uint8_t, pcp::MaxMessageSize + 4> received{};
    for (;;) {
        const steady_clock::time_point now = steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        // The first pass sends at once. With the interval doubling from 250 ms, sends fall at
        // about 0, 250, 750 and 1750 ms, as far as the deadline allows.
        if (now >= nextSend) {
            ::send(socket.get(), datagram.data(), datagram.size(), 0);
            nextSend = now + interval;
            interval *= 2;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(nextSend, deadline) - now);
        pollfd ready{socket.get(), POLLIN, 0};
        // The cast drops fractions of a millisecond; without the added 1, a remaining 0.4 ms would
        // become a timeout of 0 and the loop would spin. A timeout or an interrupted poll goes
        // back to the top, where the deadline and the next send are checked.
        if (::poll(&ready, 1, static_cast<int>(wait.count()) + 1) <= 0)
            continue;
        const ssize_t length = ::recv(socket.get(), received.data(), received.size(), 0);
        if (length < 0) {
            if (errno == ECONNREFUSED) // nothing listens on the gateway's PCP port
                return std::nullopt;
            continue;
        }
        const pcp::ParseOutcome outcome =
            pcp::ParseMapResponse(std::span(received.data(), static_cast<std::size_t>(length)), request_);
        // Any other datagram that yields no response is passed over, and waiting goes on without
        // disturbing the send times.
        if (outcome.response)
            return outcome.response;
        if (outcome.error == pcp::ParseError::WrongVersion) // a NAT-PMP-only router
            return std::nullopt;
    }
}
