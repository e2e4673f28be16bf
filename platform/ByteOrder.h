// Host and network byte order for 16-bit port numbers.
#pragma once

#include <bit>
#include <cstdint>

inline std::uint16_t htons(std::uint16_t host)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::uint16_t>((host >> 8) | (host << 8));
    return host;
}

inline std::uint16_t ntohs(std::uint16_t network) { return htons(network); }
