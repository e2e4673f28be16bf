// The finger query split and its line.
#include "protocol/FingerQuery.h"

TFingerQuery SplitQuery(const std::string& text)
{
    const std::size_t at = text.find('@');
    if (at == std::string::npos)
        return {std::string(), text};
    return {text.substr(0, at), text.substr(at + 1)};
}

std::string QueryLine(const std::string& user)
{
    return user + "\r\n";
}
