// StrToInt: the conversion the components use for port numbers.
#include "platform/forms/ConvertError.h"

#include <cctype>
#include <cstdint>
#include <limits>

namespace {

// Writes value only on success. Any character left over, even a trailing blank, makes the text
// invalid.
bool parseInteger(const std::string& text, int& value)
{
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int base = 10;
    if (at < text.size() && text[at] == '$') {
        base = 16;
        ++at;
    }
    // Rejects text with no digits: empty, blanks only, a lone sign or a lone "$".
    if (at == text.size())
        return false;
    std::int64_t number = 0;
    for (; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        int digit = 0;
        if (std::isdigit(c) != 0)
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c) != 0)
            digit = std::tolower(c) - 'a' + 10;
        else
            return false;
        number = number * base + digit;
        // Checked at each digit, so a long text cannot overflow the 64-bit number. The decimal
        // bound is one above the int maximum to let "-2147483648" through; without the minus,
        // 2147483648 fails the range check below.
        if (number > (base == 16 ? 0xFFFFFFFFLL : std::int64_t{std::numeric_limits<int>::max()} + 1))
            return false;
    }
    if (negative)
        number = -number;
    if (base == 10 && (number > std::numeric_limits<int>::max() || number < std::numeric_limits<int>::min()))
        return false;
    // Hexadecimal covers all 32 bits and wraps to signed: "$FFFFFFFF" is 4294967295 and gives -1.
    value = static_cast<int>(static_cast<std::uint32_t>(number));
    return true;
}

} // namespace

int StrToInt(const std::string& text)
{
    int value = 0;
    if (!parseInteger(text, value))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}
