// NatPmpMapping: the address and mapping requests over UdpExchange, each answer read by protocol/NatPmpMessage.
#include "identserver/router/NatPmpMapping.h"

#include "identserver/router/GrantCheck.h"
#include "protocol/NatPmpMessage.h"

#include <arpa/inet.h>

namespace {

using Verdict = UdpExchange::Verdict;

// A PCP server on the port answers with version 2: the router speaks no NAT-PMP.
Verdict verdictOf(bool answered, natpmp::ParseError error)
{
    if (answered)
        return Verdict::Take;
    return error == natpmp::ParseError::WrongVersion ? Verdict::Foreign : Verdict::Skip;
}

MappingAnswer refusal(std::uint16_t result)
{
    MappingAnswer answer;
    answer.kind = MappingAnswer::Kind::Refused;
    answer.reason = natpmp::ResultText(result);
    return answer;
}

} // namespace

MappingAnswer NatPmpMapping::Map(std::chrono::seconds lifetime, MappingDeadline deadline)
{
    UdpExchange link(AF_INET, server_);
    std::optional<natpmp::PublicAddressAnswer> outside;
    if (!link.Run(natpmp::BuildPublicAddressRequest(), deadline, [&](std::span<const std::uint8_t> datagram) {
            const auto outcome = natpmp::ParsePublicAddressAnswer(datagram);
            outside = outcome.answer;
            return verdictOf(outcome.answer.has_value(), outcome.error);
        }))
        return {};
    if (outside->result != 0)
        return refusal(outside->result);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, outside->address.data(), text, sizeof text);
    if (std::optional<MappingAnswer> fault = AddressFault(AF_INET, text)) {
        // A mapping there is of no use: none is asked for, and one held from before goes back.
        Unmap(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        return *fault;
    }

    const natpmp::MapRequest request{internalPort_, IdentOutsidePort, static_cast<std::uint32_t>(lifetime.count())};
    if (!mayRequest(MappingRecord{Name(), AF_INET, {}, {}, {}, internalPort_, {}, 0}))
        return {}; // OnRequest: the program ends
    std::optional<natpmp::MapAnswer> mapped;
    if (!link.Run(natpmp::BuildMapRequest(request), deadline, [&](std::span<const std::uint8_t> datagram) {
            const auto outcome = natpmp::ParseMapAnswer(datagram, request);
            mapped = outcome.answer;
            return verdictOf(outcome.answer.has_value(), outcome.error);
        }))
        return {};
    if (mapped->result != 0)
        return refusal(mapped->result);
    granted_ = true;
    MappingAnswer answer = JudgeGrant(AF_INET, mapped->externalPort, text, std::chrono::seconds(mapped->lifetime));
    if (answer.kind != MappingAnswer::Kind::Granted)
        Unmap(std::chrono::steady_clock::now() + std::chrono::seconds(1)); // of no use to ident
    return answer;
}

void NatPmpMapping::Unmap(MappingDeadline deadline)
{
    if (!granted_)
        return;
    granted_ = false;
    // A lifetime of 0 with outside port 0 removes the mapping of this internal port.
    const natpmp::MapRequest request{internalPort_, 0, 0};
    UdpExchange link(AF_INET, server_);
    link.Run(natpmp::BuildMapRequest(request), deadline, [&](std::span<const std::uint8_t> datagram) {
        const auto outcome = natpmp::ParseMapAnswer(datagram, request);
        return verdictOf(outcome.answer.has_value(), outcome.error);
    });
}
