// PcpMapping: one UDP exchange per request with the gateway, each answer checked against the request and judged.
#include "identserver/router/PcpMapping.h"

#include "identserver/router/GrantCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <random>

namespace {

// Each byte keeps the low eight bits of its own draw from the random device.
pcp::Nonce freshNonce()
{
    std::random_device random;
    pcp::Nonce nonce{};
    for (std::uint8_t& byte : nonce)
        byte = static_cast<std::uint8_t>(random());
    return nonce;
}

// A socket's own address as PCP writes it (IPv4 in its mapped form).
pcp::Address clientAddress(const sockaddr_storage& local, int family)
{
    if (family == AF_INET) {
        std::array<std::uint8_t, 4> v4{};
        const auto& in = reinterpret_cast<const sockaddr_in&>(local);
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&in.sin_addr), 4, v4.begin());
        return pcp::MappedIpv4(v4);
    }
    pcp::Address v6{};
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(local);
    std::copy_n(in6.sin6_addr.s6_addr, 16, v6.begin());
    return v6;
}

// The address the line names: IPv4, the router's outside one (empty when it named no IPv4
// address); IPv6, this computer's own, which the pinhole opens.
std::string grantedAddress(int family, const pcp::MapRequest& request, const pcp::MapResponse& response)
{
    if (family == AF_INET6)
        return pcp::AddressText(request.clientAddress);
    return pcp::IsMappedIpv4(response.externalAddress) ? pcp::AddressText(response.externalAddress) : std::string();
}

} // namespace

// Sets only what stays the same for every request; Map and exchange fill in the nonce, suggestion,
// lifetime and client address.
PcpMapping::PcpMapping(int family, std::uint16_t internalPort, std::optional<Server> server, std::string ownAddress)
    : family_(family), server_(server), ownAddress_(std::move(ownAddress))
{
    request_.internalPort = internalPort;
    request_.protocol = pcp::TcpProtocol;
}

MappingAnswer PcpMapping::Map(std::chrono::seconds lifetime, MappingDeadline deadline)
{
    // While a grant is held, the nonce and the last granted port and address stay, so the router
    // sees a renewal of the same mapping. Without one, the request starts afresh.
    if (!granted_) {
        request_.nonce = freshNonce();
        request_.suggestedExternalPort = IdentOutsidePort;
        request_.suggestedExternalAddress = pcp::AnyAddress(family_ == AF_INET);
    }
    request_.lifetime = static_cast<std::uint32_t>(lifetime.count());
    UdpExchange link(family_, server_);
    // The socket must be open before ownAddress, which may read the local address from it.
    if (!link.Open())
        return {};
    request_.clientAddress = ownAddress(link);
    // For IPv6 the address to judge is this computer's own, so it can be checked before asking.
    // For IPv4 the outside address is known only from the response.
    if (family_ == AF_INET6) {
        if (std::optional<MappingAnswer> fault = AddressFault(AF_INET6, pcp::AddressText(request_.clientAddress))) {
            Unmap(std::chrono::steady_clock::now() + std::chrono::seconds(1)); // one held from before
            return *fault;
        }
    }
    const std::optional<pcp::MapResponse> response = exchange(link, deadline);
    MappingAnswer answer;
    if (!response)
        return answer;
    // A refusal leaves granted_ as it was, so after a failed renewal the nonce is kept and Unmap
    // can still delete the earlier mapping.
    if (response->result != static_cast<std::uint8_t>(pcp::Result::Success)) {
        answer.kind = MappingAnswer::Kind::Refused;
        answer.reason = pcp::ResultText(response->result);
        return answer;
    }
    // Set before the grant is judged, because Unmap returns at once without it and a useless grant
    // would stay on the router.
    granted_ = true;
    request_.suggestedExternalPort = response->externalPort;
    request_.suggestedExternalAddress = response->externalAddress;
    // Judged with the lifetime the router granted, which may differ from the one asked for.
    answer = JudgeGrant(family_, response->externalPort, grantedAddress(family_, request_, *response),
                        std::chrono::seconds(response->lifetime));
    if (answer.kind != MappingAnswer::Kind::Granted)
        Unmap(std::chrono::steady_clock::now() + std::chrono::seconds(1)); // of no use to ident
    return answer;
}

void PcpMapping::Unmap(MappingDeadline deadline)
{
    if (!granted_)
        return;
    // Zero makes this a delete and also lets exchange skip the mayRequest question; the next Map
    // sets the lifetime again.
    request_.lifetime = 0;
    UdpExchange link(family_, server_);
    exchange(link, deadline);
    // Cleared whether or not an answer came, so a delete is tried once per grant and the next Map
    // draws a new nonce.
    granted_ = false;
}

pcp::Address PcpMapping::ownAddress(const UdpExchange& link) const
{
    pcp::Address address{};
    if (ownAddress_.empty())
        return clientAddress(link.LocalAddress(), family_);
    // A configured address takes the place of the socket's own. IPv4 is tried first and stored in
    // mapped form; other text is read as IPv6.
    if (std::array<std::uint8_t, 4> v4{}; inet_pton(AF_INET, ownAddress_.c_str(), v4.data()) == 1)
        return pcp::MappedIpv4(v4);
    inet_pton(AF_INET6, ownAddress_.c_str(), address.data());
    return address;
}

MappingRecord PcpMapping::record() const
{
    // The nonce in hex: a delete must repeat it. The gateway and this computer's address are
    // the mapper's to fill in.
    std::string nonce;
    for (const std::uint8_t byte : request_.nonce) {
        static const char digits[] = "0123456789abcdef";
        // High half first: the byte 0xa7 becomes "a7", the order in which the nonce is read back
        // for a delete.
        nonce += digits[byte >> 4];
        nonce += digits[byte & 15];
    }
    return MappingRecord{Name(), family_, {}, {}, nonce, request_.internalPort, {}, 0};
}

// Shared by Map and Unmap: request_ must already hold the nonce and lifetime, while the client
// address is filled in here from the link in use.
std::optional<pcp::MapResponse> PcpMapping::exchange(UdpExchange& link, MappingDeadline deadline)
{
    if (!link.Open())
        return std::nullopt;
    request_.clientAddress = ownAddress(link);
    // Asked before anything is sent, with the nonce already in the record, so a request that goes
    // out can be given back later. Deletes are not asked about.
    if (request_.lifetime != 0 && !mayRequest(record()))
        return std::nullopt; // OnRequest: the program ends
    const std::vector<std::uint8_t> datagram = pcp::BuildMapRequest(request_);
    std::optional<pcp::MapResponse> response;
    const bool answered = link.Run(datagram, deadline, [&](std::span<const std::uint8_t> received) {
        const pcp::ParseOutcome outcome = pcp::ParseMapResponse(received, request_);
        // Checked before the missing response, since otherwise an answer of another version would
        // be skipped like any unrelated datagram.
        if (outcome.error == pcp::ParseError::WrongVersion) // a NAT-PMP-only router
            return UdpExchange::Verdict::Foreign;
        if (!outcome.response)
            return UdpExchange::Verdict::Skip;
        response = outcome.response;
        return UdpExchange::Verdict::Take;
    });
    return answered ? response : std::nullopt;
}
