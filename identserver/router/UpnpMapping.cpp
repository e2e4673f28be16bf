// UpnpMapping: the WANIPConnection calls of libminiupnpc, each grant judged as every protocol's is.
#include "identserver/router/UpnpMapping.h"

#include "identserver/router/GrantCheck.h"
#include "identserver/router/LibraryQuiet.h"

#include <miniupnpc/upnpcommands.h>
#include <sys/socket.h>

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
    const LibraryQuiet quiet; // failures reach the user in the status line
    MappingAnswer answer;
    if (!gateway_.Discover() || !gateway_.HasConnection())
        return answer; // no gateway, or a device that maps no ports (a printer, a media server)
    const std::optional<std::string> outside = gateway_.ExternalAddress();
    if (!outside)
        return answer;
    if (std::optional<MappingAnswer> fault = AddressFault(AF_INET, *outside)) {
        // A mapping there is of no use: none is asked for, and one held from before goes back.
        Unmap({});
        return *fault;
    }
    if (!mayRequest(MappingRecord{Name(),
                                  AF_INET,
                                  gateway_.ControlUrl(),
                                  gateway_.ServiceType(),
                                  {},
                                  internalPort_,
                                  gateway_.LanAddress(),
                                  0}))
        return answer; // OnRequest: the program ends
    bool permanent = false;
    int result = addPortMapping(lifetime);
    if (result == onlyPermanentLeasesSupported) {
        result = addPortMapping(std::chrono::seconds(0)); // until deleted: removed at the end all the same
        permanent = true;
    }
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
    // The device maps the very port asked for, for the lease asked (a permanent one is renewed
    // on the same schedule, which checks the address again).
    answer = JudgeGrant(AF_INET, IdentOutsidePort, *outside, lifetime);
    answer.permanent = permanent;
    return answer;
}

void UpnpMapping::Unmap(MappingDeadline /*deadline*/)
{
    const LibraryQuiet quiet; // failures reach the user in the status line
    if (!granted_)
        return;
    granted_ = false;
    const std::string outside = std::to_string(IdentOutsidePort);
    UPNP_DeletePortMapping(gateway_.ControlUrl(), gateway_.ServiceType(), outside.c_str(), "TCP", nullptr);
}
