// The PCP MAP request and response (RFC 6887) as pure functions over bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pcp {

inline constexpr std::uint8_t Version = 2;
inline constexpr std::uint8_t MapOpcode = 1;
inline constexpr std::uint8_t ResponseBit = 0x80;
inline constexpr std::uint8_t TcpProtocol = 6;
inline constexpr std::uint16_t ServerPort = 5351;
// Header and MAP body, without options.
inline constexpr std::size_t MapMessageSize = 60;
// The longest PCP message a server may send.
inline constexpr std::size_t MaxMessageSize = 1100;

// An IPv6 address, or an IPv4 address in its IPv4-mapped form (::ffff:a.b.c.d).
using Address = std::array<std::uint8_t, 16>;
using Nonce = std::array<std::uint8_t, 12>;

// The IPv4-mapped form of a.b.c.d given in network byte order.
Address MappedIpv4(const std::array<std::uint8_t, 4>& ipv4);
// The all-zeros address of the family: ::ffff:0.0.0.0 for IPv4, :: for IPv6 ("no preference").
Address AnyAddress(bool ipv4);
bool IsMappedIpv4(const Address& address);
// Dotted IPv4 for a mapped address, else the usual IPv6 text.
std::string AddressText(const Address& address);

// A MAP request: ask for (or renew, with the same nonce) a mapping of the internal port; a
// lifetime of 0 deletes it.
struct MapRequest
{
    Address clientAddress{};
    Nonce nonce{};
    std::uint32_t lifetime = 0;
    std::uint8_t protocol = TcpProtocol;
    std::uint16_t internalPort = 0;
    std::uint16_t suggestedExternalPort = 0;
    Address suggestedExternalAddress{};
};

// The 60 bytes of the request.
std::vector<std::uint8_t> BuildMapRequest(const MapRequest& request);

// Result codes of RFC 6887 section 7.4.
enum class Result : std::uint8_t {
    Success = 0,
    UnsupportedVersion = 1,
    NotAuthorized = 2,
    MalformedRequest = 3,
    UnsupportedOpcode = 4,
    UnsupportedOption = 5,
    MalformedOption = 6,
    NetworkFailure = 7,
    NoResources = 8,
    UnsupportedProtocol = 9,
    UserExceededQuota = 10,
    CannotProvideExternal = 11,
    AddressMismatch = 12,
    ExcessiveRemotePeers = 13,
};

// A short description of a result code, for the user; unknown codes give "error <n>".
std::string ResultText(std::uint8_t result);

struct MapResponse
{
    std::uint8_t result = 0;
    std::uint32_t lifetime = 0;
    std::uint32_t epoch = 0;
    std::uint8_t protocol = 0;
    std::uint16_t internalPort = 0;
    std::uint16_t externalPort = 0;
    Address externalAddress{};
};

// Why a datagram is not the answer to a request.
enum class ParseError {
    TooShort,     // fewer bytes than a header, or a MAP answer cut short
    TooLong,      // more than a PCP message may hold, or not a multiple of 4
    NotResponse,  // the R bit is clear
    WrongVersion, // not version 2 (a NAT-PMP-only server answers with version 0)
    WrongOpcode,  // not an answer to MAP
    WrongMapping, // nonce, protocol or internal port differ from the request's
};

struct ParseOutcome
{
    std::optional<MapResponse> response; // set when the datagram answers the request
    ParseError error = ParseError::TooShort;
};

// Reads a datagram received for the request. A server that does not speak version 2 answers
// with a short header only: that is WrongVersion, not TooShort. An error answer (result other
// than Success) must name the mapping and is checked like a success: one without the MAP body
// (and so without the request's nonce) is TooShort, never this request's refusal.
ParseOutcome ParseMapResponse(std::span<const std::uint8_t> datagram, const MapRequest& request);

} // namespace pcp
