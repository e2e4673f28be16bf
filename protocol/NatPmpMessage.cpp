// The NAT-PMP requests and answers: byte layouts of RFC 6886 sections 3.2 and 3.3.
#include "protocol/NatPmpMessage.h"

#include <algorithm>

namespace natpmp {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::uint16_t get16(std::span<const std::uint8_t> in, std::size_t at)
{
    return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at)
{
    return static_cast<std::uint32_t>(get16(in, at)) << 16 | get16(in, at + 2);
}

// The checks every answer shares, none failed when empty: version, R bit, opcode, and a size
// that is the full answer's or, for an error, the header's.
std::optional<ParseError> headerFault(std::span<const std::uint8_t> datagram, std::uint8_t opcode, std::size_t fullSize)
{
    if (datagram.empty() || datagram[0] != Version)
        return ParseError::WrongVersion;
    if (datagram.size() < ErrorAnswerSize)
        return ParseError::WrongLength;
    if ((datagram[1] & ResponseBit) == 0)
        return ParseError::NotResponse;
    if (datagram[1] != (ResponseBit | opcode))
        return ParseError::WrongOpcode;
    const bool error = get16(datagram, 2) != static_cast<std::uint16_t>(Result::Success);
    if (datagram.size() != fullSize && !(error && datagram.size() == ErrorAnswerSize))
        return ParseError::WrongLength;
    return std::nullopt;
}

} // namespace

std::string ResultText(std::uint16_t result)
{
    static const char* const texts[] = {
        "success",          "it does not speak this version of NAT-PMP",
        "not authorized",   "it has no outside connection",
        "out of resources", "it does not support this request",
    };
    if (result < std::size(texts))
        return texts[result];
    return "error " + std::to_string(result);
}

std::vector<std::uint8_t> BuildPublicAddressRequest()
{
    return {Version, PublicAddressOpcode};
}

std::vector<std::uint8_t> BuildMapRequest(const MapRequest& request)
{
    std::vector<std::uint8_t> out{Version, TcpMapOpcode};
    put16(out, 0); // reserved
    put16(out, request.internalPort);
    put16(out, request.suggestedExternalPort);
    put16(out, static_cast<std::uint16_t>(request.lifetime >> 16));
    put16(out, static_cast<std::uint16_t>(request.lifetime));
    return out;
}

ParseOutcome<PublicAddressAnswer> ParsePublicAddressAnswer(std::span<const std::uint8_t> datagram)
{
    if (const auto fault = headerFault(datagram, PublicAddressOpcode, PublicAddressAnswerSize))
        return {std::nullopt, *fault};
    PublicAddressAnswer answer;
    answer.result = get16(datagram, 2);
    answer.epoch = get32(datagram, 4);
    if (datagram.size() == PublicAddressAnswerSize)
        std::copy_n(datagram.begin() + 8, answer.address.size(), answer.address.begin());
    return {answer, ParseError::WrongLength};
}

ParseOutcome<MapAnswer> ParseMapAnswer(std::span<const std::uint8_t> datagram, const MapRequest& request)
{
    if (const auto fault = headerFault(datagram, TcpMapOpcode, MapAnswerSize))
        return {std::nullopt, *fault};
    MapAnswer answer;
    answer.result = get16(datagram, 2);
    answer.epoch = get32(datagram, 4);
    if (datagram.size() == MapAnswerSize) {
        answer.internalPort = get16(datagram, 8);
        answer.externalPort = get16(datagram, 10);
        answer.lifetime = get32(datagram, 12);
        if (answer.internalPort != request.internalPort)
            return {std::nullopt, ParseError::WrongMapping};
    }
    return {answer, ParseError::WrongLength};
}

} // namespace natpmp
