// Public or not: prefix checks over the address's bytes.
#include "identserver/router/PublicAddress.h"

#include <arpa/inet.h>

#include <cstdint>

namespace {

AddressReach reachOfIpv4(std::uint32_t a)
{
    const auto in = [a](std::uint32_t prefix, int bits) { return (a >> (32 - bits)) == (prefix >> (32 - bits)); };
    if (in(0x00000000, 8) || in(0xe0000000, 3))
        return AddressReach::NoUsable;
    if (in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16) || in(0x64400000, 10) || in(0x7f000000, 8) ||
        in(0xa9fe0000, 16) || in(0xc0000000, 24) || in(0xc6120000, 15))
        return AddressReach::NotPublic;
    return AddressReach::Public;
}

AddressReach reachOfIpv6(const in6_addr& a)
{
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_MULTICAST(&a))
        return AddressReach::NoUsable;
    if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_V4MAPPED(&a) ||
        (a.s6_addr[0] & 0xfe) == 0xfc) // unique local
        return AddressReach::NotPublic;
    return AddressReach::Public;
}

} // namespace

AddressReach ReachOf(const std::string& address, int family)
{
    if (family == AF_INET) {
        in_addr v4{};
        if (inet_pton(AF_INET, address.c_str(), &v4) != 1)
            return AddressReach::NoUsable;
        return reachOfIpv4(ntohl(v4.s_addr));
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return AddressReach::NoUsable;
    return reachOfIpv6(v6);
}

bool IsPublicAddress(const std::string& address)
{
    return ReachOf(address, AF_INET) == AddressReach::Public || ReachOf(address, AF_INET6) == AddressReach::Public;
}
