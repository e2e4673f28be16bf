// UpnpGateway: the internet gateway device found by UPnP discovery (libminiupnpc), and its services.
#pragma once

#include <memory>
#include <optional>
#include <string>

struct UPNPUrls;
struct IGDdatas;

class UpnpGateway
{
public:
    // `descriptionUrl`: the device's description, read without discovery (tests); empty: discover.
    explicit UpnpGateway(std::string descriptionUrl = {});
    ~UpnpGateway();
    UpnpGateway(const UpnpGateway&) = delete;
    UpnpGateway& operator=(const UpnpGateway&) = delete;

    // Discovers the device once (blocks about a second); false when no device answered, or
    // when no route leads to UPnP's multicast group (nothing is sent then).
    bool Discover();

    // After a successful Discover: whether the device has a WANIPConnection or WANPPPConnection
    // service (only those map ports), its control URL and type, and this computer's address
    // toward the device.
    bool HasConnection() const;
    const char* ControlUrl() const;
    const char* ServiceType() const;
    const std::string& LanAddress() const { return lanAddress_; }
    // Whether the device has a WANIPv6FirewallControl service (only that opens pinholes), its
    // control URL and type.
    bool HasFirewall() const;
    const char* FirewallControlUrl() const;
    const char* FirewallServiceType() const;

    // The connection service's GetExternalIPAddress, the whole text as the device sent it
    // (libminiupnpc's own call keeps 15 characters); none when the call failed.
    std::optional<std::string> ExternalAddress() const;

    // "606 Action not authorized": the code and libminiupnpc's text for it.
    static std::string ReasonOf(int code);

private:
    std::string descriptionUrl_;
    std::unique_ptr<UPNPUrls> urls_;
    std::unique_ptr<IGDdatas> data_;
    std::string lanAddress_;
    bool found_ = false;  // the URLs are held (and freed at the end)
    bool usable_ = false; // they name a device that answered as a gateway
};
