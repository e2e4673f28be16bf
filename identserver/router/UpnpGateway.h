// UpnpGateway: the internet gateway device found by UPnP discovery (libminiupnpc), and its control URLs.
#pragma once

#include <memory>
#include <string>

struct UPNPUrls;
struct IGDdatas;

class UpnpGateway
{
public:
    UpnpGateway();
    ~UpnpGateway();
    UpnpGateway(const UpnpGateway&) = delete;
    UpnpGateway& operator=(const UpnpGateway&) = delete;

    // Discovers the device once (blocks about a second); false when no gateway device answered.
    bool Discover();

    // After a successful Discover: the WANIPConnection service, this computer's address
    // toward the device, and the IPv6 firewall service (empty URL when the device has none).
    const char* ControlUrl() const;
    const char* ServiceType() const;
    const std::string& LanAddress() const { return lanAddress_; }
    const char* FirewallControlUrl() const;
    const char* FirewallServiceType() const;

    // "606 Action not authorized": the code and libminiupnpc's text for it.
    static std::string ReasonOf(int code);

private:
    std::unique_ptr<UPNPUrls> urls_;
    std::unique_ptr<IGDdatas> data_;
    std::string lanAddress_;
    bool found_ = false;  // the URLs are held (and freed at the end)
    bool usable_ = false; // they name an internet gateway device
};
