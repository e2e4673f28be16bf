// The PCP MAP request and response: byte layouts of RFC 6887 sections 7 and 11.
#include "protocol/PcpMessage.h"

#include <arpa/inet.h>

#include <algorithm>

namespace pcp {

namespace {

// Turns a PCP MAP request into wire bytes, checks a server's answer against that same request, and
// gives addresses and result codes as text. BuildMapRequest appends the fields strictly in wire
// order, while ParseMapResponse reads at fixed offsets once its size checks have made them valid.
// Numbers travel high byte first, and nothing is kept between calls.
constexpr std::size_t HeaderSize = 24;

void put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // High half first, whatever the host's own byte order: 7200 (0x00001C20) goes out as 00 00 1C
    // 20.
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

template <std::size_t N> void putBytes(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::uint16_t get16(std::span<const std::uint8_t> in, std::size_t at)
{
    // There is no bounds check, so the caller must know that `at + 1` is inside the span. Bytes
    // 0x14 0xE7 give 0x14E7, which is 5351.
    return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at)
{
    return static_cast<std::uint32_t>(get16(in, at)) << 16 | get16(in, at + 2);
}

ParseOutcome failed(ParseError error)
{
    return ParseOutcome{std::nullopt, error};
}

} // namespace

Address MappedIpv4(const std::array<std::uint8_t, 4>& ipv4)
{
    // The braces zero the array; IsMappedIpv4 depends on the first ten bytes being 0.
    Address address{};
    address[10] = 0xff;
    address[11] = 0xff;
    std::copy(ipv4.begin(), ipv4.end(), address.begin() + 12);
    return address;
}

Address AnyAddress(bool ipv4)
{
    return ipv4 ? MappedIpv4({0, 0, 0, 0}) : Address{};
}

bool IsMappedIpv4(const Address& address)
{
    return std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
           address[10] == 0xff && address[11] == 0xff;
}

std::string AddressText(const Address& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (IsMappedIpv4(address))
        inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
    else
        inet_ntop(AF_INET6, address.data(), text, sizeof text);
    return text;
}

std::vector<std::uint8_t> BuildMapRequest(const MapRequest& request)
{
    std::vector<std::uint8_t> out;
    out.reserve(MapMessageSize);
    out.push_back(Version);
    out.push_back(MapOpcode);
    put16(out, 0); // reserved
    put32(out, request.lifetime);
    putBytes(out, request.clientAddress);
    putBytes(out, request.nonce);
    out.push_back(request.protocol);
    // These bring the ports to offset 40 of the message, which is body offset 16 in
    // ParseMapResponse.
    out.insert(out.end(), 3, 0); // reserved
    put16(out, request.internalPort);
    put16(out, request.suggestedExternalPort);
    putBytes(out, request.suggestedExternalAddress);
    return out;
}

std::string ResultText(std::uint8_t result)
{
    // The result code is the index, so the order must follow the Result enum.
    static const char* const texts[] = {
        "success",
        "it does not speak this version of PCP",
        "not authorized",
        "malformed request",
        "it does not support this request",
        "it does not support an option",
        "malformed option",
        "network failure",
        "out of resources",
        "it does not support this protocol",
        "this computer has too many mappings",
        "it cannot provide an outside address",
        "the address of this computer does not match",
        "too many remote peers",
    };
    // Code 13 is the last with a text; 14 gives "error 14".
    if (result < std::size(texts))
        return texts[result];
    return "error " + std::to_string(result);
}

ParseOutcome ParseMapResponse(std::span<const std::uint8_t> datagram, const MapRequest& request)
{
    if (datagram.empty())
        return failed(ParseError::TooShort);
    if (datagram[0] != Version)
        return failed(ParseError::WrongVersion);
    if (datagram.size() < HeaderSize)
        return failed(ParseError::TooShort);
    if (datagram.size() > MaxMessageSize || datagram.size() % 4 != 0)
        return failed(ParseError::TooLong);
    if ((datagram[1] & ResponseBit) == 0)
        return failed(ParseError::NotResponse);
    if ((datagram[1] & ~ResponseBit) != MapOpcode)
        return failed(ParseError::WrongOpcode);

    MapResponse response;
    response.result = datagram[3];
    response.lifetime = get32(datagram, 4);
    response.epoch = get32(datagram, 8);
    // An answer without the MAP body carries no nonce: nothing shows that it answers this
    // request, be it a success or an error.
    if (datagram.size() < MapMessageSize)
        return failed(ParseError::TooShort);
    const std::span<const std::uint8_t> body = datagram.subspan(HeaderSize);
    if (!std::equal(request.nonce.begin(), request.nonce.end(), body.begin()))
        return failed(ParseError::WrongMapping);
    response.protocol = body[12];
    response.internalPort = get16(body, 16);
    response.externalPort = get16(body, 18);
    std::copy_n(body.begin() + 20, response.externalAddress.size(), response.externalAddress.begin());
    if (response.protocol != request.protocol || response.internalPort != request.internalPort)
        return failed(ParseError::WrongMapping);
    return ParseOutcome{response, ParseError::TooShort};
}

} // namespace pcp
