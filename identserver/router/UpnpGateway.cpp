// UpnpGateway: SSDP discovery and the choice of a valid gateway device.
#include "identserver/router/UpnpGateway.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnperrors.h>

#include <array>

namespace {

constexpr int discoveryMilliseconds = 1000;

} // namespace

UpnpGateway::UpnpGateway() : urls_(std::make_unique<UPNPUrls>()), data_(std::make_unique<IGDdatas>())
{
    *urls_ = {};
    *data_ = {};
}

UpnpGateway::~UpnpGateway()
{
    if (found_)
        FreeUPNPUrls(urls_.get());
}

bool UpnpGateway::Discover()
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

const char* UpnpGateway::ControlUrl() const
{
    return urls_->controlURL;
}

const char* UpnpGateway::ServiceType() const
{
    return data_->first.servicetype;
}

const char* UpnpGateway::FirewallControlUrl() const
{
    return urls_->controlURL_6FC != nullptr ? urls_->controlURL_6FC : "";
}

const char* UpnpGateway::FirewallServiceType() const
{
    return data_->IPv6FC.servicetype;
}

std::string UpnpGateway::ReasonOf(int code)
{
    const char* text = strupnperror(code);
    return std::to_string(code) + (text != nullptr ? std::string(" ") + text : std::string());
}
