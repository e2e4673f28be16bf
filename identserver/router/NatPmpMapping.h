// NatPmpMapping: asks the default gateway for outside TCP 113 with NAT-PMP (libnatpmp), IPv4 only.
#pragma once

#include "identserver/router/RouterProtocol.h"

class NatPmpMapping : public RouterProtocol
{
public:
    explicit NatPmpMapping(std::uint16_t internalPort) : internalPort_(internalPort) {}
    ~NatPmpMapping() override = default;

    std::string Name() const override { return "NAT-PMP"; }
    // The router's outside address first, then the mapping; a renewal is the same request.
    MappingAnswer Map(std::chrono::seconds lifetime, MappingDeadline deadline) override;
    void Unmap(MappingDeadline deadline) override;

private:
    std::uint16_t internalPort_;
    bool granted_ = false;
};
