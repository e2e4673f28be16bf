// PcpMapping: asks the default gateway for outside TCP 113 with PCP's MAP request, over IPv4 or IPv6.
#pragma once

#include "identserver/router/RouterProtocol.h"
#include "identserver/router/UdpExchange.h"
#include "protocol/PcpMessage.h"

#include <optional>

class PcpMapping : public RouterProtocol
{
public:
    using Server = UdpExchange::Server;

    // `family` is AF_INET (a mapping on the router's outside address) or AF_INET6 (a pinhole
    // to this computer's own address). `ownAddress`: the address the requests name as this
    // computer's (tests); empty: the socket's own toward the gateway.
    PcpMapping(int family, std::uint16_t internalPort, std::optional<Server> server = std::nullopt,
               std::string ownAddress = {});
    ~PcpMapping() override = default;

    std::string Name() const override { return "PCP"; }
    // A renewal repeats the first grant's nonce; NoAnswer for a router that does not speak PCP.
    // Every success is judged as a grant (lifetime, port, address); one of no use is deleted.
    // Over IPv6 an own address the Internet cannot reach is said so before anything is asked.
    MappingAnswer Map(std::chrono::seconds lifetime, MappingDeadline deadline) override;
    void Unmap(MappingDeadline deadline) override;

private:
    // Sends the request to the gateway's PCP port until it is answered; the answer that
    // matches it (its nonce, protocol and internal port), or none by the deadline, on a refused
    // port or without a gateway.
    std::optional<pcp::MapResponse> exchange(UdpExchange& link, MappingDeadline deadline);
    // This computer's address as the requests name it, from the link's socket or the override.
    pcp::Address ownAddress(const UdpExchange& link) const;
    // What OnRequest is told before a request goes out.
    MappingRecord record() const;

    int family_;
    std::optional<Server> server_;
    std::string ownAddress_;
    pcp::MapRequest request_;
    bool granted_ = false;
};
