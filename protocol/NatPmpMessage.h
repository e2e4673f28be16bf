// The NAT-PMP requests and answers (RFC 6886) as pure functions over bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace natpmp {

inline constexpr std::uint8_t Version = 0;
inline constexpr std::uint8_t PublicAddressOpcode = 0;
inline constexpr std::uint8_t UdpMapOpcode = 1;
inline constexpr std::uint8_t TcpMapOpcode = 2;
inline constexpr std::uint8_t ResponseBit = 128;
// The answers' sizes: a full one, and the header alone that an error may come as.
inline constexpr std::size_t PublicAddressAnswerSize = 12;
inline constexpr std::size_t MapAnswerSize = 16;
inline constexpr std::size_t ErrorAnswerSize = 8;

// Result codes of RFC 6886 section 3.5.
enum class Result : std::uint16_t {
    Success = 0,
    UnsupportedVersion = 1,
    NotAuthorized = 2,
    NetworkFailure = 3,
    OutOfResources = 4,
    UnsupportedOpcode = 5,
};

// A short description of a result code, for the user; unknown codes give "error <n>".
std::string ResultText(std::uint16_t result);

// The 2 bytes that ask for the gateway's outside address.
std::vector<std::uint8_t> BuildPublicAddressRequest();

// A TCP mapping request: ask for (or renew) the internal port's mapping; a lifetime of 0
// with an outside port of 0 deletes it.
struct MapRequest
{
    std::uint16_t internalPort = 0;
    std::uint16_t suggestedExternalPort = 0;
    std::uint32_t lifetime = 0;
};

// The 12 bytes of the request.
std::vector<std::uint8_t> BuildMapRequest(const MapRequest& request);

struct PublicAddressAnswer
{
    std::uint16_t result = 0;
    std::uint32_t epoch = 0;
    std::array<std::uint8_t, 4> address{}; // network byte order; zeros in an error answer
};

struct MapAnswer
{
    std::uint16_t result = 0;
    std::uint32_t epoch = 0;
    std::uint16_t internalPort = 0; // 0 in an error answer of the header alone
    std::uint16_t externalPort = 0;
    std::uint32_t lifetime = 0;
};

// Why a datagram is not the answer to a request.
enum class ParseError {
    WrongVersion, // not version 0 (a PCP server answers with version 2)
    WrongLength,  // not the answer's size (an error may also come as the 8-byte header)
    NotResponse,  // the R bit is clear
    WrongOpcode,  // an answer to another request (a UDP mapping, the address request)
    WrongMapping, // another internal port than the request's
};

template <typename Answer> struct ParseOutcome
{
    std::optional<Answer> answer; // set when the datagram answers the request
    ParseError error = ParseError::WrongLength;
};

// Reads a datagram received for the address request: exactly 12 bytes, or 8 for an error.
ParseOutcome<PublicAddressAnswer> ParsePublicAddressAnswer(std::span<const std::uint8_t> datagram);

// Reads a datagram received for the TCP mapping request: exactly 16 bytes naming its internal
// port, or 8 for an error.
ParseOutcome<MapAnswer> ParseMapAnswer(std::span<const std::uint8_t> datagram, const MapRequest& request);

} // namespace natpmp
