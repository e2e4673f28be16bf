// The X connection's setup: authority entries read and chosen as the X library does, the request built.
#include "platform/program/XConnectionSetup.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Picks the credential for an X display and builds the first bytes a client sends.
// ParseXAuthorities turns the authority file's bytes into entries, ChooseXCookie scans them in
// file order, and XSetupRequest lays out the chosen one. XAuthorityFileName only gives the path,
// so reading the file and sending the request are left to the caller.
constexpr std::string_view mitCookie = "MIT-MAGIC-COOKIE-1";
constexpr std::string_view xdmAuthorization = "XDM-AUTHORIZATION-1";

// Reads a big-endian 16-bit length and that many bytes; false when the bytes end first.
bool readCounted(std::string_view bytes, std::size_t& at, std::string& into)
{
    // `at` stays within the bytes, so this unsigned subtraction cannot wrap.
    if (bytes.size() - at < 2)
        return false;
    // The unsigned casts keep bytes from 0x80 up from being sign-extended; 0x01 0x02 gives 258.
    const std::size_t length = static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]);
    at += 2;
    if (bytes.size() - at < length)
        return false;
    into.assign(bytes.substr(at, length));
    at += length;
    return true;
}

bool matches(const XAuthority& entry, std::uint16_t family, std::string_view address, std::string_view number)
{
    // A wild entry skips the address comparison, but its display number must still match.
    const bool host = entry.family == XFamilyWild || (entry.family == family && entry.address == address);
    return host && (entry.number.empty() || entry.number == number);
}

void appendCard16(std::string& text, std::size_t value)
{
    text.push_back(static_cast<char>(value & 0xff));
    text.push_back(static_cast<char>((value >> 8) & 0xff));
}

void appendPadded(std::string& text, std::string_view bytes)
{
    text.append(bytes);
    // The outer % 4 turns a full 4 into 0: 18 bytes get 2 zeros, 16 get none.
    text.append((4 - bytes.size() % 4) % 4, '\0');
}

} // namespace

std::vector<XAuthority> ParseXAuthorities(std::string_view bytes)
{
    std::vector<XAuthority> entries;
    std::size_t at = 0;
    while (bytes.size() - at >= 2) {
        XAuthority entry;
        entry.family = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                                  static_cast<unsigned char>(bytes[at + 1]));
        at += 2;
        // The reads follow the file's field order; a failed one drops the half-filled entry and
        // keeps those before it.
        if (!readCounted(bytes, at, entry.address) || !readCounted(bytes, at, entry.number) ||
            !readCounted(bytes, at, entry.name) || !readCounted(bytes, at, entry.data))
            break;
        entries.push_back(std::move(entry));
    }
    return entries;
}

XCookieChoice ChooseXCookie(const std::vector<XAuthority>& entries, std::uint16_t family, std::string_view address,
                            std::string_view number)
{
    // The X library prefers XDM-AUTHORIZATION-1 wherever it matches, then the first matching cookie.
    XCookieChoice choice;
    for (const XAuthority& entry : entries) {
        if (!matches(entry, family, address, number))
            continue;
        // Returns even when a cookie was already chosen, so the order of the entries does not
        // matter here.
        if (entry.name == xdmAuthorization)
            return {false, std::nullopt};
        if (entry.name == mitCookie && !choice.cookie)
            choice.cookie = entry;
    }
    return choice;
}

std::string XSetupRequest(const std::optional<XAuthority>& cookie)
{
    const std::string_view name = cookie ? std::string_view(cookie->name) : std::string_view();
    const std::string_view data = cookie ? std::string_view(cookie->data) : std::string_view();
    std::string request;
    request.push_back('l'); // little-endian
    request.push_back('\0');
    appendCard16(request, 11); // protocol 11.0
    appendCard16(request, 0);
    // Both lengths count the bytes before padding. An 18-byte name with 16 bytes of data makes 12
    // + 20 + 16 = 48 bytes; without a cookie only the 12-byte header is left.
    appendCard16(request, name.size());
    appendCard16(request, data.size());
    appendCard16(request, 0);
    appendPadded(request, name);
    appendPadded(request, data);
    return request;
}

std::string XAuthorityFileName()
{
    // A variable set to an empty string counts as unset, and so does HOME below.
    if (const char* file = std::getenv("XAUTHORITY"); file != nullptr && *file != '\0')
        return file;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::string(home) + "/.Xauthority";
    return {};
}
