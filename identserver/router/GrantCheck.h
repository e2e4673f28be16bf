// GrantCheck: whether a router's grant of outside port 113 is of use, the same check for every protocol and renewal.
#pragma once

#include "identserver/router/RouterProtocol.h"

#include <optional>
#include <string>

// Why `address` cannot carry the mapping, or none when it can. For AF_INET it is the router's
// outside address: NotPublic or NoUsableAddress. For AF_INET6 it is this computer's own address,
// which a pinhole opens: NotGlobal or NoUsableAddress. A text that is no address of the family
// is never shown: the answer then names no address.
std::optional<MappingAnswer> AddressFault(int family, const std::string& address);

// The answer for a router's success: Granted, or why the grant is of no use (a lifetime of 0,
// no outside port or another than 113, the address's fault). The caller gives back any grant
// not Granted.
MappingAnswer JudgeGrant(int family, std::uint16_t outsidePort, const std::string& address,
                         std::chrono::seconds lifetime);
