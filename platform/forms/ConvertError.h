// The platform's number-conversion failure and the conversion that raises it.
#pragma once

#include <stdexcept>
#include <string>

class EConvertError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Decimal text (optional sign, leading blanks skipped) or "$" followed by hexadecimal digits,
// as a 32-bit integer. Throws EConvertError "'<text>' is not a valid integer value" otherwise.
int StrToInt(const std::string& text);
