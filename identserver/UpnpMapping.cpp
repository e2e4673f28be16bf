// UpnpMapping: SSDP discovery and the WANIPConnection calls of libminiupnpc.
#include "identserver/UpnpMapping.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <array>
#include <string>

namespace {

constexpr int discoveryMilliseconds = 1000;
constexpr int conflictInMappingEntry = 718;
constexpr int onlyPermanentLeasesSupported = 725;
const char* const description = "ident-server";

// "606 Action not authorized": the code and libminiupnpc's text for it.
std::string reasonOf(int code)
{
    const char* text = strupnperror(code);
    return std::to_string(code) + (text != nullptr ? std::string(" ") + text : std::string());
}

} // namespace

UpnpMapping::UpnpMapping(std::uint16_t internalPort)
    : internalPort_(internalPort), urls_(std::make_unique<UPNPUrls>()), data_(std::make_unique<IGDdatas>())
{
    *urls_ = {};
    *data_ = {};
}

UpnpMapping::~UpnpMapping()
{
    if (found_)
        FreeUPNPUrls(urls_.get());
}

bool UpnpMapping::discover()
{
    if (found_)
        return usable_;
    int error = 0;
    UPNPDev* devices = upnpDiscover(discoveryMilliseconds, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (devices == nullptr)
        return false;
    std::array<char, 64> lan{};
    // 1: connected, 2: an IGD that reports itself not connected (its outside address is
    // private, as behind another NAT: the address check after the grant tells the user).
    const int found = UPNP_GetValidIGD(devices, urls_.get(), data_.get(), lan.data(), static_cast<int>(lan.size()));
    freeUPNPDevlist(devices);
    if (found == 0)
        return false;
    found_ = true; // the URLs are set for every non-zero result
    lanAddress_ = lan.data();
    usable_ = found == 1 || found == 2;
    return usable_;
}

int UpnpMapping::addPortMapping(std::chrono::seconds lifetime)
{
    const std::string outside = std::to_string(IdentOutsidePort);
    const std::string inside = std::to_string(internalPort_);
    const std::string lease = std::to_string(lifetime.count());
    return UPNP_AddPortMapping(urls_->controlURL, data_->first.servicetype, outside.c_str(), inside.c_str(),
                               lanAddress_.c_str(), description, "TCP", nullptr, lease.c_str());
}

MappingAnswer UpnpMapping::Map(std::chrono::seconds lifetime, MappingDeadline /*deadline*/)
{
    MappingAnswer answer;
    if (!discover())
        return answer;
    std::array<char, 64> outside{};
    if (UPNP_GetExternalIPAddress(urls_->controlURL, data_->first.servicetype, outside.data()) != UPNPCOMMAND_SUCCESS)
        return answer;
    int result = addPortMapping(lifetime);
    if (result == onlyPermanentLeasesSupported)
        result = addPortMapping(std::chrono::seconds(0)); // removed at the end all the same
    if (result == conflictInMappingEntry) {
        answer.kind = MappingAnswer::Kind::HeldElsewhere;
        return answer;
    }
    if (result != UPNPCOMMAND_SUCCESS) {
        answer.kind = MappingAnswer::Kind::Refused;
        answer.reason = reasonOf(result);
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
    granted_ = false;
    const std::string outside = std::to_string(IdentOutsidePort);
    UPNP_DeletePortMapping(urls_->controlURL, data_->first.servicetype, outside.c_str(), "TCP", nullptr);
}
