// Whether an address can be reached from the Internet, lies in a private or shared range, or is of no use at all.
#pragma once

#include <string>

enum class AddressReach {
    Public,    // the Internet can reach it
    NotPublic, // a private, shared, loopback or link-local range (IPv6: unique local and link-local too)
    NoUsable,  // no address of the family, or one nothing can be mapped to: unspecified, multicast, broadcast,
               // reserved
};

// How far `address`, a text of the family (AF_INET or AF_INET6), reaches. IPv4 not public:
// private (10/8, 172.16/12, 192.168/16), the providers' shared space (100.64/10), loopback,
// link-local, the IETF protocol block (192.0.0/24) and benchmarking (198.18/15); of no use:
// 0/8, multicast and reserved (224/3, the broadcast address among them). IPv6 not public:
// loopback, unique local (fc00::/7), link-local and IPv4-mapped; of no use: unspecified and
// multicast. Documentation ranges count as public: examples and test networks use them as
// outside addresses. A text of the other family is of no use.
AddressReach ReachOf(const std::string& address, int family);

// Public in either family.
bool IsPublicAddress(const std::string& address);
