// The first exchange on an X connection: the user's cookie for the display, the setup request, the server's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One entry of an authority file (~/.Xauthority): for which host and display, which protocol, its data.
struct XAuthority
{
    std::uint16_t family = 0; // 0 IPv4, 6 IPv6, 256 this host (by name), 65535 any
    std::string address;      // the address's bytes, or the host's name
    std::string number;       // the display number as text; empty: any
    std::string name;         // "MIT-MAGIC-COOKIE-1", ...
    std::string data;
};

inline constexpr std::uint16_t XFamilyInternet = 0;
inline constexpr std::uint16_t XFamilyInternet6 = 6;
inline constexpr std::uint16_t XFamilyLocal = 256;
inline constexpr std::uint16_t XFamilyWild = 65535;

// The entries of an authority file's bytes, up to the first that is cut short.
std::vector<XAuthority> ParseXAuthorities(std::string_view bytes);

// What the connection to a display offers as its authorisation, as the X library chooses it:
// the matching MIT-MAGIC-COOKIE-1 entry (family and address, display number), none when no
// entry matches; nothing at all when a matching entry is of a protocol this check cannot
// speak (XDM-AUTHORIZATION-1), so the caller cannot know the server's answer.
struct XCookieChoice
{
    bool known = true;
    std::optional<XAuthority> cookie;
};
XCookieChoice ChooseXCookie(const std::vector<XAuthority>& entries, std::uint16_t family, std::string_view address,
                            std::string_view number);

// The connection setup request (little-endian, protocol 11.0) carrying `cookie`, or no authorisation.
std::string XSetupRequest(const std::optional<XAuthority>& cookie);

// The authority file as the X library finds it: XAUTHORITY, else ~/.Xauthority; empty without either.
std::string XAuthorityFileName();
