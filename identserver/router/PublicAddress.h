// Whether an outside address can be reached from the Internet, or lies in a private or shared range.
#pragma once

#include <string>

// False for the ranges no Internet host can reach: IPv4 private (10/8, 172.16/12,
// 192.168/16), the providers' shared space (100.64/10), loopback, link-local, 0/8, the IETF
// protocol block (192.0.0/24), benchmarking (198.18/15), multicast and reserved (224/3);
// IPv6 unspecified, loopback, unique local (fc00::/7), link-local, multicast and IPv4-mapped.
// Documentation ranges count as public: examples and test networks use them as outside
// addresses. Text that is no address is not public.
bool IsPublicAddress(const std::string& address);
