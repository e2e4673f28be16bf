// UpnpMapping: the WANIPConnection calls of libminiupnpc.
#include "identserver/router/UpnpMapping.h"

#include <miniupnpc/upnpcommands.h>

#include <array>
#include <string>

namespace {

// Finds the gateway, reads its outside address, then adds a TCP entry leading to this computer and
// translates the library's result code into a MappingAnswer. A renewal takes the same path, with
// discovery answered from the gateway object's stored result. The granted flag, set on success, is
// what lets the entry be deleted later.
constexpr int conflictInMappingEntry = 718;
constexpr int onlyPermanentLeasesSupported = 725;
const char* const description = "ident-server";

} // namespace

int UpnpMapping::addPortMapping(std::chrono::seconds lifetime)
{
    const std::string outside = std::to_string(IdentOutsidePort);
    const std::string inside = std::to_string(internalPort_);
    const std::string lease = std::to_string(lifetime.count());
    return UPNP_AddPortMapping(gateway_.ControlUrl(), gateway_.ServiceType(), outside.c_str(), inside.c_str(),
                               gateway_.LanAddress().c_str(), description, "TCP", nullptr, lease.c_str());
}

MappingAnswer UpnpMapping::Map(std::chrono::seconds lifetime, MappingDeadline /*deadline*/)
{
    MappingAnswer answer;
    if (!gateway_.Discover())
        return answer;
    std::array<char, 64> outside{};
    // Without an outside address the answer stays NoAnswer and no entry is requested, so the
    // caller can go on to another protocol.
    if (UPNP_GetExternalIPAddress(gateway_.ControlUrl(), gateway_.ServiceType(), outside.data()) != UPNPCOMMAND_SUCCESS)
        return answer;
    int result = addPortMapping(lifetime);
    // A lease of 0 asks for an entry without expiry. The answer still reports the requested
    // lifetime, so renewals keep their usual pace.
    if (result == onlyPermanentLeasesSupported)
        result = addPortMapping(std::chrono::seconds(0)); // removed at the end all the same
    if (result == conflictInMappingEntry) {
        answer.kind = MappingAnswer::Kind::HeldElsewhere;
        return answer;
    }
    if (result != UPNPCOMMAND_SUCCESS) {
        answer.kind = MappingAnswer::Kind::Refused;
        answer.reason = UpnpGateway::ReasonOf(result);
        return answer;
    }
    granted_ = true;
    answer.kind = MappingAnswer::Kind::Granted;
    answer.outsideAddress = outside.data();
    answer.lifetime = lifetime;
    return answer;
}

void UpnpMapping::Unmap(MappingDeadline /*deadline*/)
{
    if (!granted_)
        return;
    // Cleared whatever the router replies, so a second call sends nothing.
    granted_ = false;
    const std::string outside = std::to_string(IdentOutsidePort);
    UPNP_DeletePortMapping(gateway_.ControlUrl(), gateway_.ServiceType(), outside.c_str(), "TCP", nullptr);
}
