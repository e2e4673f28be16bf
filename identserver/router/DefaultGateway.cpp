// The default gateways: reading the kernel's route tables, one line per route.
#include "identserver/router/DefaultGateway.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Hex digits of an address, two per byte, in the table's order.
bool hexBytes(const std::string& hex, unsigned char* out, std::size_t count)
{
    if (hex.size() != count * 2)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        char* end = nullptr;
        const std::string pair = hex.substr(i * 2, 2);
        out[i] = static_cast<unsigned char>(std::strtoul(pair.c_str(), &end, 16));
        if (end != pair.c_str() + 2)
            return false;
    }
    return true;
}

} // namespace

std::optional<sockaddr_in> DefaultGatewayIpv4(const std::string& table)
{
    // Iface Destination Gateway Flags ...; addresses as the host's 32-bit word in hex.
    std::ifstream routes(table);
    std::string line;
    std::getline(routes, line); // the heading
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway;
        unsigned flags = 0;
        if (!(fields >> name >> destination >> gateway >> std::hex >> flags))
            continue;
        if (destination != "00000000" || (flags & RTF_UP) == 0 || (flags & RTF_GATEWAY) == 0)
            continue;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = static_cast<in_addr_t>(std::strtoul(gateway.c_str(), nullptr, 16));
        if (address.sin_addr.s_addr != 0)
            return address;
    }
    return std::nullopt;
}

std::optional<sockaddr_in6> DefaultGatewayIpv6(const std::string& table)
{
    // destination, its prefix length, source, its length, next hop, metric, refcount, use, flags, device.
    std::ifstream routes(table);
    std::string line;
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string destination, length, source, sourceLength, nextHop, metric, refs, use, flags, device;
        if (!(fields >> destination >> length >> source >> sourceLength >> nextHop >> metric >> refs >> use >> flags >>
              device))
            continue;
        if (destination != std::string(32, '0') || length != "00" || nextHop == std::string(32, '0'))
            continue;
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        if (!hexBytes(nextHop, address.sin6_addr.s6_addr, 16))
            continue;
        if (IN6_IS_ADDR_LINKLOCAL(&address.sin6_addr))
            address.sin6_scope_id = if_nametoindex(device.c_str());
        return address;
    }
    return std::nullopt;
}

namespace {

// The default gateway of the family as a socket address with the given port; false without one.
bool gatewaySocket(int family, sockaddr_storage& address, socklen_t& length, std::uint16_t port)
{
    address = {};
    if (family == AF_INET) {
        auto gateway = DefaultGatewayIpv4();
        if (!gateway)
            return false;
        gateway->sin_port = htons(port);
        std::memcpy(&address, &*gateway, sizeof *gateway);
        length = sizeof *gateway;
        return true;
    }
    auto gateway = DefaultGatewayIpv6();
    if (!gateway)
        return false;
    gateway->sin6_port = htons(port);
    std::memcpy(&address, &*gateway, sizeof *gateway);
    length = sizeof *gateway;
    return true;
}

std::string addressText(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    // A link-local gateway names its interface ("fe80::1%wlan0"): the address alone goes nowhere.
    const unsigned scope =
        address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_scope_id : 0;
    char name[IF_NAMESIZE] = {};
    if (scope != 0 && if_indextoname(scope, name) != nullptr)
        return std::string(text) + '%' + name;
    return text;
}

} // namespace

std::string defaultGatewayText(int family)
{
    sockaddr_storage gateway{};
    socklen_t length = 0;
    return gatewaySocket(family, gateway, length, 0) ? addressText(gateway) : std::string();
}

std::string ownAddressText(int family)
{
    sockaddr_storage gateway{};
    socklen_t length = 0;
    if (!gatewaySocket(family, gateway, length, 9)) // any port: a datagram socket only chooses its route
        return {};
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    const bool known = ::connect(fd, reinterpret_cast<const sockaddr*>(&gateway), length) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0;
    ::close(fd);
    return known ? addressText(local) : std::string();
}
