// UpnpGateway: SSDP discovery, the choice of a gateway device and its services by their types.
#include "identserver/router/UpnpGateway.h"

#include "platform/posix/UniqueDescriptor.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <miniupnpc/upnpreplyparse.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int discoveryMilliseconds = 1000;

bool hasType(const char* serviceType, std::string_view prefix)
{
    return std::string_view(serviceType).starts_with(prefix);
}

// Whether a datagram to UPnP's multicast group has a route: without one, libminiupnpc's
// discovery prints each failed send to stderr and finds nothing.
bool multicastRouted()
{
    const UniqueDescriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    return probe.get() >= 0 && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&group), sizeof group) == 0;
}

} // namespace

UpnpGateway::UpnpGateway(std::string descriptionUrl)
    : descriptionUrl_(std::move(descriptionUrl)), urls_(std::make_unique<UPNPUrls>()),
      data_(std::make_unique<IGDdatas>())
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
    std::array<char, 64> lan{};
    if (!descriptionUrl_.empty()) {
        found_ = UPNP_GetIGDFromUrl(descriptionUrl_.c_str(), urls_.get(), data_.get(), lan.data(),
                                    static_cast<int>(lan.size())) == 1;
        usable_ = found_;
        lanAddress_ = lan.data();
        return usable_;
    }
    if (!multicastRouted())
        return false;
    int error = 0;
    UPNPDev* devices = upnpDiscover(discoveryMilliseconds, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (devices == nullptr)
        return false;
    // 1: connected, 2: an IGD that reports itself not connected (its outside address is
    // private, as behind another NAT: the address check tells the user); 3: no IGD.
    const int found = UPNP_GetValidIGD(devices, urls_.get(), data_.get(), lan.data(), static_cast<int>(lan.size()));
    freeUPNPDevlist(devices);
    if (found == 0)
        return false;
    found_ = true; // the URLs are set for every non-zero result
    lanAddress_ = lan.data();
    usable_ = found == 1 || found == 2;
    return usable_;
}

bool UpnpGateway::HasConnection() const
{
    return hasType(data_->first.servicetype, "urn:schemas-upnp-org:service:WANIPConnection:") ||
           hasType(data_->first.servicetype, "urn:schemas-upnp-org:service:WANPPPConnection:");
}

const char* UpnpGateway::ControlUrl() const
{
    return urls_->controlURL != nullptr ? urls_->controlURL : "";
}

const char* UpnpGateway::ServiceType() const
{
    return data_->first.servicetype;
}

bool UpnpGateway::HasFirewall() const
{
    // libminiupnpc fills the firewall's URL from the base URL when the device has no such
    // service: only the type tells.
    return hasType(data_->IPv6FC.servicetype, "urn:schemas-upnp-org:service:WANIPv6FirewallControl:");
}

const char* UpnpGateway::FirewallControlUrl() const
{
    return urls_->controlURL_6FC != nullptr ? urls_->controlURL_6FC : "";
}

const char* UpnpGateway::FirewallServiceType() const
{
    return data_->IPv6FC.servicetype;
}

std::optional<std::string> UpnpGateway::ExternalAddress() const
{
    int size = 0;
    char* reply = simpleUPnPcommand(-1, ControlUrl(), ServiceType(), "GetExternalIPAddress", nullptr, &size);
    if (reply == nullptr)
        return std::nullopt;
    NameValueParserData values{};
    ParseNameValue(reply, size, &values);
    std::free(reply);
    std::optional<std::string> address;
    const char* text = GetValueFromNameValueList(&values, "NewExternalIPAddress");
    if (GetValueFromNameValueList(&values, "errorCode") == nullptr && text != nullptr &&
        std::strlen(text) < sizeof(NameValue::value) - 1) // a text the parser had to cut is no address either
        address = text;
    ClearNameValueList(&values);
    return address;
}

std::string UpnpGateway::ReasonOf(int code)
{
    const char* text = strupnperror(code);
    return std::to_string(code) + (text != nullptr ? std::string(" ") + text : std::string());
}
