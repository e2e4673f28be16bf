// UpnpPinhole: asks the router to let TCP to this computer's port in over IPv6, with UPnP IGDv2's firewall control.
#pragma once

#include "identserver/router/RouterProtocol.h"
#include "identserver/router/UpnpGateway.h"

class UpnpPinhole : public RouterProtocol
{
public:
    // `descriptionUrl` and `ownAddress`: the device's description, read without discovery, and
    // this computer's IPv6 address (tests); empty: discovered, and the address toward the
    // IPv6 default gateway.
    explicit UpnpPinhole(std::uint16_t internalPort, std::string descriptionUrl = {}, std::string ownAddress = {})
        : internalPort_(internalPort), gateway_(std::move(descriptionUrl)), address_(std::move(ownAddress))
    {
    }
    ~UpnpPinhole() override = default;

    std::string Name() const override { return "UPnP"; }
    // NoAnswer without an IPv6 address, a gateway device or its WANIPv6FirewallControl
    // service; an address the Internet cannot reach is said so before anything is asked. A
    // renewal updates the pinhole's lease (UpdatePinhole): one pinhole however often renewed.
    // The granted address is this computer's own.
    MappingAnswer Map(std::chrono::seconds lifetime, MappingDeadline deadline) override;
    void Unmap(MappingDeadline deadline) override;

private:
    std::uint16_t internalPort_;
    UpnpGateway gateway_;
    std::string address_;  // this computer's IPv6 address toward the default gateway
    std::string uniqueId_; // the pinhole's, while one is held
};
