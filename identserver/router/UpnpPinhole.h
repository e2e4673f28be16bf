// UpnpPinhole: asks the router to let TCP to this computer's port in over IPv6, with UPnP IGDv2's firewall control.
#pragma once

#include "identserver/router/RouterProtocol.h"
#include "identserver/router/UpnpGateway.h"

class UpnpPinhole : public RouterProtocol
{
public:
    explicit UpnpPinhole(std::uint16_t internalPort) : internalPort_(internalPort) {}
    ~UpnpPinhole() override = default;

    std::string Name() const override { return "UPnP"; }
    // NoAnswer without an IPv6 address, a gateway device or its firewall service; a renewal
    // updates the pinhole's lease. The granted address is this computer's own.
    MappingAnswer Map(std::chrono::seconds lifetime, MappingDeadline deadline) override;
    void Unmap(MappingDeadline deadline) override;

private:
    std::uint16_t internalPort_;
    UpnpGateway gateway_;
    std::string address_;  // this computer's IPv6 address toward the default gateway
    std::string uniqueId_; // the pinhole's, while one is held
};
