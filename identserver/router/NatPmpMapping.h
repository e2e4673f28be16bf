// NatPmpMapping: asks the default gateway for outside TCP 113 with NAT-PMP, IPv4 only.
#pragma once

#include "identserver/router/RouterProtocol.h"
#include "identserver/router/UdpExchange.h"

#include <optional>

class NatPmpMapping : public RouterProtocol
{
public:
    using Server = UdpExchange::Server;

    explicit NatPmpMapping(std::uint16_t internalPort, std::optional<Server> server = std::nullopt)
        : internalPort_(internalPort), server_(server)
    {
    }
    ~NatPmpMapping() override = default;

    std::string Name() const override { return "NAT-PMP"; }
    // The router's outside address first (a grant on an address of no use is not asked for),
    // then the mapping, judged as a grant; a renewal is the same two requests.
    MappingAnswer Map(std::chrono::seconds lifetime, MappingDeadline deadline) override;
    void Unmap(MappingDeadline deadline) override;

private:
    std::uint16_t internalPort_;
    std::optional<Server> server_;
    bool granted_ = false;
};
