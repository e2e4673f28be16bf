// Public or not: prefix checks over the address's bytes.
#include "identserver/router/PublicAddress.h"

#include <arpa/inet.h>

#include <cstdint>

namespace {

// Decides by exclusion: the text is parsed as IPv4, then as IPv6, and the resulting number or
// bytes are checked against unreachable ranges, so an address matching none of them counts as
// public.
bool publicIpv4(std::uint32_t a)
{
    const auto in = [a](std::uint32_t prefix, int bits) { return (a >> (32 - bits)) == (prefix >> (32 - bits)); };
    return !(in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16) || in(0x64400000, 10) || in(0x7f000000, 8) ||
             in(0xa9fe0000, 16) || in(0x00000000, 8) || in(0xc0000000, 24) || in(0xc6120000, 15) || in(0xe0000000, 3));
}

bool publicIpv6(const in6_addr& a)
{
    const unsigned char* b = a.s6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a) ||
        IN6_IS_ADDR_MULTICAST(&a) || IN6_IS_ADDR_V4MAPPED(&a))
        return false;
    return (b[0] & 0xfe) != 0xfc; // unique local
}

} // namespace

bool IsPublicAddress(const std::string& address)
{
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return publicIpv4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return publicIpv6(v6);
    return false;
}
