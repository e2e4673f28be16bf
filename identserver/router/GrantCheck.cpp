// GrantCheck: lifetime, port and address of a grant, each with the answer it calls for.
#include "identserver/router/GrantCheck.h"

#include "identserver/router/PublicAddress.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace {

bool isAddressOf(int family, const std::string& text)
{
    in6_addr bytes{}; // room for either family
    return inet_pton(family, text.c_str(), &bytes) == 1;
}

} // namespace

std::optional<MappingAnswer> AddressFault(int family, const std::string& address)
{
    MappingAnswer fault;
    switch (ReachOf(address, family)) {
    case AddressReach::Public:
        return std::nullopt;
    case AddressReach::NotPublic:
        fault.kind = family == AF_INET ? MappingAnswer::Kind::NotPublic : MappingAnswer::Kind::NotGlobal;
        fault.outsideAddress = address;
        return fault;
    case AddressReach::NoUsable:
        fault.kind = MappingAnswer::Kind::NoUsableAddress;
        // Only a whole address of the family is shown: a cut or foreign text could read as another one.
        if (isAddressOf(family, address))
            fault.outsideAddress = address;
        return fault;
    }
    return std::nullopt;
}

MappingAnswer JudgeGrant(int family, std::uint16_t outsidePort, const std::string& address,
                         std::chrono::seconds lifetime)
{
    MappingAnswer answer;
    if (lifetime <= std::chrono::seconds(0)) {
        answer.kind = MappingAnswer::Kind::Refused;
        answer.reason = "it granted the port for 0 seconds";
        return answer;
    }
    if (outsidePort == 0) {
        answer.kind = MappingAnswer::Kind::Refused;
        answer.reason = "it granted no outside port";
        return answer;
    }
    if (outsidePort != IdentOutsidePort) {
        answer.kind = MappingAnswer::Kind::OtherPort;
        answer.offeredPort = outsidePort;
        return answer;
    }
    if (std::optional<MappingAnswer> fault = AddressFault(family, address))
        return *fault;
    answer.kind = MappingAnswer::Kind::Granted;
    answer.outsideAddress = address;
    answer.lifetime = lifetime;
    return answer;
}
