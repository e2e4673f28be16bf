// UpnpMapping: asks the router for outside TCP 113 with UPnP IGD (libminiupnpc), IPv4 only.
#pragma once

#include "identserver/router/RouterProtocol.h"
#include "identserver/router/UpnpGateway.h"

class UpnpMapping : public RouterProtocol
{
public:
    // `descriptionUrl`: the device's description, read without discovery (tests).
    explicit UpnpMapping(std::uint16_t internalPort, std::string descriptionUrl = {})
        : internalPort_(internalPort), gateway_(std::move(descriptionUrl))
    {
    }
    ~UpnpMapping() override = default;

    std::string Name() const override { return "UPnP"; }
    // Discovery first (it blocks about a second, whatever the deadline), then the router's
    // outside address, judged before anything is mapped, and AddPortMapping on the device's
    // WANIPConnection or WANPPPConnection service; a renewal repeats both.
    MappingAnswer Map(std::chrono::seconds lifetime, MappingDeadline deadline) override;
    void Unmap(MappingDeadline deadline) override;

private:
    int addPortMapping(std::chrono::seconds lifetime);

    std::uint16_t internalPort_;
    UpnpGateway gateway_;
    bool granted_ = false;
};
