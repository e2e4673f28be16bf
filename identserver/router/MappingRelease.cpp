// Giving back a recorded mapping: NAT-PMP and PCP deletes with lifetime 0, UPnP's delete after a look at the entry.
#include "identserver/router/MappingRelease.h"

#include "platform/posix/UniqueDescriptor.h"
#include "protocol/PcpMessage.h"

#include <arpa/inet.h>
#include <miniupnpc/upnpcommands.h>
#include <natpmp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero, so callers can test for 0 as "time is up" and poll never gets a negative
// timeout, which would wait forever. The cast cuts fractions: 0.9 ms left already counts as 0.
std::chrono::milliseconds left(MappingDeadline deadline)
{
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(0));
}

// Sends one delete through libnatpmp, then alternates between reading and polling until the
// library gives a final result or the deadline passes. Only a result of 0 counts as given back.
bool natPmpGiveBack(const MappingRecord& record, MappingDeadline deadline)
{
    in_addr gateway{};
    if (inet_pton(AF_INET, record.gateway.c_str(), &gateway) != 1)
        return false;
    natpmp_t session{};
    // The 1 makes libnatpmp use the gateway given here instead of looking up the current default
    // one, which may be another router by now.
    if (initnatpmp(&session, 1, gateway.s_addr) < 0)
        return false;
    // A lifetime of 0 removes this computer's mapping of the internal port.
    bool answered = false;
    if (sendnewportmappingrequest(&session, NATPMP_PROTOCOL_TCP, record.internalPort, 0, 0) >= 0) {
        natpmpresp_t response{};
        for (;;) {
            // This call also resends the request once the library's own retry time has passed, so
            // it has to run again even after a poll that brought nothing.
            const int result = readnatpmpresponseorretry(&session, &response);
            if (result != NATPMP_TRYAGAIN) {
                answered = result == 0;
                break;
            }
            // At most 250 ms per round, so the library's retry timer is looked at often; with 100
            // ms left before the deadline the wait is 100 ms.
            const auto wait = std::min(left(deadline), std::chrono::milliseconds(250));
            if (wait.count() == 0)
                break;
            pollfd ready{session.s, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(wait.count()));
        }
    }
    // No path returns between a successful initnatpmp and this line, so the session's socket is
    // closed whether an answer came or not.
    closenatpmp(&session);
    return answered;
}

// The reverse of PcpMapping::record: two hex digits per byte, so "0aff" would begin with 0x0a,
// 0xff. A text of any other length is refused before a byte is written; a false later on may leave
// the nonce partly filled.
bool nonceOf(const std::string& hex, pcp::Nonce& nonce)
{
    if (hex.size() != nonce.size() * 2)
        return false;
    for (std::size_t i = 0; i < nonce.size(); ++i) {
        unsigned value = 0;
        if (std::sscanf(hex.c_str() + i * 2, "%2x", &value) != 1)
            return false;
        nonce[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

// Rebuilds the delete from the record alone and repeats it at growing intervals until an answer
// matches the request or the deadline passes.
bool pcpGiveBack(const MappingRecord& record, MappingDeadline deadline)
{
    // getaddrinfo reads a link-local gateway's "%interface" too; numbers only, no lookup.
    addrinfo hints{};
    hints.ai_family = record.family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(record.gateway.c_str(), std::to_string(pcp::ServerPort).c_str(), &hints, &found) != 0)
        return false;
    sockaddr_storage gateway{};
    const socklen_t length = found->ai_addrlen;
    // Copied out because the address belongs to the list that freeaddrinfo releases next.
    std::memcpy(&gateway, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    pcp::MapRequest request;
    // The router matches a delete to its mapping by the nonce, so without a readable one there is
    // nothing worth sending.
    if (!nonceOf(record.id, request.nonce))
        return false;
    request.internalPort = record.internalPort;
    request.protocol = pcp::TcpProtocol;
    request.lifetime = 0;
    request.suggestedExternalAddress = pcp::AnyAddress(record.family == AF_INET);
    const UniqueDescriptor socket(::socket(record.family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Connecting a datagram socket sends nothing. It fixes the local address read below, keeps out
    // datagrams from other senders, and lets an ICMP refusal surface as a recv error.
    if (socket.get() < 0 || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&gateway), length) != 0)
        return false;
    // The client address the router checks is the one this socket sends from.
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &localLength);
    if (record.family == AF_INET) {
        std::array<std::uint8_t, 4> v4{};
        const auto& in = reinterpret_cast<const sockaddr_in&>(local);
        // sin_addr is already in network order, so its bytes can be copied as they lie in memory
        // on any host.
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&in.sin_addr), 4, v4.begin());
        request.clientAddress = pcp::MappedIpv4(v4);
    } else {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(local);
        std::copy_n(in6.sin6_addr.s6_addr, 16, request.clientAddress.begin());
    }
    const std::vector<std::uint8_t> datagram = pcp::BuildMapRequest(request);
    // The spare bytes let an overlong datagram show a size above the maximum instead of being cut
    // to exactly that size.
    std::array<std::uint8_t, pcp::MaxMessageSize + 4> received{};
    std::chrono::milliseconds interval(250);
    for (;;) {
        if (left(deadline).count() == 0)
            return false;
        ::send(socket.get(), datagram.data(), datagram.size(), 0);
        // The interval doubles after each send: datagrams go out at about 0, 250, 750 and 1750 ms,
        // as long as the deadline allows.
        const auto resendAt = Clock::now() + interval;
        interval *= 2;
        while (Clock::now() < resendAt) {
            const auto wait = std::min(left(deadline),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(resendAt - Clock::now()));
            if (wait.count() == 0)
                return false;
            pollfd ready{socket.get(), POLLIN, 0};
            // The extra millisecond makes up for the fraction cut off above: with 249.6 ms to go,
            // wait is 249 and poll gets 250, so a quiet wait ends after resendAt and the next send
            // follows.
            if (::poll(&ready, 1, static_cast<int>(wait.count()) + 1) <= 0)
                continue;
            const ssize_t got = ::recv(socket.get(), received.data(), received.size(), 0);
            if (got < 0)
                return false; // nothing listens there (any more)
            const pcp::ParseOutcome outcome =
                pcp::ParseMapResponse(std::span(received.data(), static_cast<std::size_t>(got)), request);
            if (outcome.response)
                return true;
        }
    }
}

// libminiupnpc's calls, which have no deadline of their own.
bool upnpGiveBack(const MappingRecord& record)
{
    const char* url = record.gateway.c_str();
    const char* service = record.service.c_str();
    if (record.family == AF_INET6) {
        if (record.id.empty())
            return false; // an AddPinhole that never answered: nothing names it
        const int result = UPNP_DeletePinhole(url, service, record.id.c_str());
        return result == UPNPCOMMAND_SUCCESS || result == 704; // 704: no such entry
    }
    // Only this computer's forward of outside 113 goes: another may hold it by now.
    std::array<char, 64> client{};
    std::array<char, 8> port{};
    std::array<char, 96> description{};
    std::array<char, 8> enabled{};
    std::array<char, 24> lease{};
    // The library writes into these buffers without being told their sizes, so they must stay
    // large enough for its longest values.
    const int result = UPNP_GetSpecificPortMappingEntry(url, service, "113", "TCP", nullptr, client.data(), port.data(),
                                                        description.data(), enabled.data(), lease.data());
    constexpr int noSuchEntry = 714;
    if (result == noSuchEntry)
        return true;
    if (result != UPNPCOMMAND_SUCCESS)
        return false;
    // Both the client and the internal port must match. If the record says port 1113 and the entry
    // says 2113, the forward is someone else's: it stays, and the result is true because ours is
    // gone.
    if (record.client != client.data() || std::to_string(record.internalPort) != port.data())
        return true;
    return UPNP_DeletePortMapping(url, service, "113", "TCP", nullptr) == UPNPCOMMAND_SUCCESS;
}

} // namespace

bool giveBack(const MappingRecord& record, MappingDeadline deadline)
{
    // NAT-PMP and PCP run on the caller's thread, since their loops watch the deadline themselves;
    // a protocol name not known here gives false.
    if (record.protocol == "NAT-PMP")
        return natPmpGiveBack(record, deadline);
    if (record.protocol == "PCP")
        return pcpGiveBack(record, deadline);
    if (record.protocol != "UPnP")
        return false;
    // A router that drips its answer must not hold up the end: the call is left to finish on
    // its own thread, which holds only its copy of the record.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    // The promise is shared so that it outlives this function: a call that ends after the deadline
    // still has a valid place to put its result, which nobody reads.
    std::thread([record, done] { done->set_value(upnpGiveBack(record)); }).detach();
    // The order matters: get() on a result that is not ready would block until the call ends, past
    // the deadline.
    return result.wait_until(deadline) == std::future_status::ready && result.get();
}
