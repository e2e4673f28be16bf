// UpnpPinhole: the WANIPv6FirewallControl calls of libminiupnpc.
#include "identserver/router/UpnpPinhole.h"

#include "identserver/router/DefaultGateway.h"
#include "identserver/router/GrantCheck.h"
#include "identserver/router/LibraryQuiet.h"

#include <arpa/inet.h>
#include <miniupnpc/upnpcommands.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace {

// The address this computer sends from toward the IPv6 default gateway; empty without one.
std::string ownIpv6Address()
{
    auto gateway = DefaultGatewayIpv6();
    if (!gateway)
        return {};
    gateway->sin6_port = htons(9); // any port: a datagram socket only chooses its route
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in6 local{};
    socklen_t length = sizeof local;
    // Connecting a datagram socket sends no packet; it makes the kernel pick a route and source
    // address, which getsockname then reads back.
    const bool known = ::connect(fd, reinterpret_cast<const sockaddr*>(&*gateway), sizeof *gateway) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    ::close(fd);
    if (!known)
        return {};
    std::array<char, INET6_ADDRSTRLEN> text{};
    inet_ntop(AF_INET6, &local.sin6_addr, text.data(), text.size());
    return text.data();
}

} // namespace

MappingAnswer UpnpPinhole::Map(std::chrono::seconds lifetime, MappingDeadline /*deadline*/)
{
    const LibraryQuiet quiet; // failures reach the user in the status line
    MappingAnswer answer;
    if (address_.empty())
        address_ = ownIpv6Address();
    if (address_.empty())
        return answer;
    if (std::optional<MappingAnswer> fault = AddressFault(AF_INET6, address_)) {
        Unmap({});
        return *fault;
    }
    if (!gateway_.Discover() || !gateway_.HasFirewall())
        return answer;
    const std::string lease = std::to_string(lifetime.count());
    int result = UPNPCOMMAND_SUCCESS;
    if (!uniqueId_.empty()) {
        result = UPNP_UpdatePinhole(gateway_.FirewallControlUrl(), gateway_.FirewallServiceType(), uniqueId_.c_str(),
                                    lease.c_str());
    } else {
        const std::string inside = std::to_string(internalPort_);
        MappingRecord record{
            Name(),   AF_INET6, gateway_.FirewallControlUrl(), gateway_.FirewallServiceType(), {}, internalPort_,
            address_, 0};
        if (!mayRequest(record))
            return answer; // OnRequest: the program ends
        std::array<char, 16> id{};
        // Any remote host and port; protocol 6 is TCP.
        result = UPNP_AddPinhole(gateway_.FirewallControlUrl(), gateway_.FirewallServiceType(), "", "0",
                                 address_.c_str(), inside.c_str(), "6", lease.c_str(), id.data());
        if (result == UPNPCOMMAND_SUCCESS) {
            uniqueId_ = id.data();
            record.id = uniqueId_; // the record now names the pinhole a delete needs
            mayRequest(record);
        }
    }
    if (result != UPNPCOMMAND_SUCCESS) {
        uniqueId_.clear();
        answer.kind = MappingAnswer::Kind::Refused;
        answer.reason = UpnpGateway::ReasonOf(result);
        return answer;
    }
    return JudgeGrant(AF_INET6, IdentOutsidePort, address_, lifetime);
}

void UpnpPinhole::Unmap(MappingDeadline /*deadline*/)
{
    const LibraryQuiet quiet; // failures reach the user in the status line
    if (uniqueId_.empty())
        return;
    UPNP_DeletePinhole(gateway_.FirewallControlUrl(), gateway_.FirewallServiceType(), uniqueId_.c_str());
    uniqueId_.clear();
}
