// The default gateway of each address family, as the kernel's routing tables name it: where PCP asks.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

// The IPv4 default route's gateway from /proc/net/route (port left 0); none without one.
// `table` names another file of the same format (tests).
std::optional<sockaddr_in> DefaultGatewayIpv4(const std::string& table = "/proc/net/route");

// The IPv6 default route's next hop from /proc/net/ipv6_route, with the interface as scope
// for a link-local one (port left 0); none without one.
std::optional<sockaddr_in6> DefaultGatewayIpv6(const std::string& table = "/proc/net/ipv6_route");

// The family's default gateway as text ("192.168.1.1", "fe80::1%wlan0"); empty without one.
std::string defaultGatewayText(int family);

// The address this computer sends from toward the family's default gateway; empty without one.
std::string ownAddressText(int family);
