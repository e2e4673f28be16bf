// PcpMapping: asks the default gateway for outside TCP 113 with PCP's MAP request, over IPv4 or IPv6.
#pragma once

#include "identserver/router/RouterProtocol.h"
#include "protocol/PcpMessage.h"

#include <sys/socket.h>

#include <optional>

class PcpMapping : public RouterProtocol
{
public:
    // Where requests go instead of the default gateway's PCP port (tests).
    struct Server
    {
        sockaddr_storage address{};
        socklen_t length = 0;
    };

    // `family` is AF_INET (a mapping on the router's outside address) or AF_INET6 (a pinhole
    // to this computer's own address).
    PcpMapping(int family, std::uint16_t internalPort, std::optional<Server> server = std::nullopt);
    ~PcpMapping() override = default;

    std::string Name() const override { return "PCP"; }
    // A renewal repeats the first grant's nonce; NoAnswer for a router that does not speak PCP.
    MappingAnswer Map(std::chrono::seconds lifetime, MappingDeadline deadline) override;
    void Unmap(MappingDeadline deadline) override;

private:
    // Sends the request to the gateway's PCP port, again after 250 ms, 500 ms, ...; the answer
    // that matches it, or none by the deadline, on a refused port or without a gateway.
    std::optional<pcp::MapResponse> exchange(MappingDeadline deadline);

    int family_;
    std::optional<Server> server_;
    pcp::MapRequest request_;
    bool granted_ = false;
};
