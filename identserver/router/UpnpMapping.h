// UpnpMapping: asks the router for outside TCP 113 with UPnP IGD (libminiupnpc), IPv4 only.
#pragma once

#include "identserver/router/RouterProtocol.h"
#include "identserver/router/UpnpGateway.h"

class UpnpMapping : public RouterProtocol
{
public:
    explicit UpnpMapping(std::uint16_t internalPort) : internalPort_(internalPort) {}
    ~UpnpMapping() override = default;

    std::string Name() const override { return "UPnP"; }
    // Discovery first (it blocks about a second, whatever the deadline), then the router's
    // outside address and AddPortMapping; a renewal repeats AddPortMapping.
    MappingAnswer Map(std::chrono::seconds lifetime, MappingDeadline deadline) override;
    void Unmap(MappingDeadline deadline) override;

private:
    int addPortMapping(std::chrono::seconds lifetime);

    std::uint16_t internalPort_;
    UpnpGateway gateway_;
    bool granted_ = false;
};
