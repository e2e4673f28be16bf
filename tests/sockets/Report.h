// One report of the socket component's OnErrorOccurred, as the tests record it.
#pragma once

#include "platform/messages/WinTypes.h"

#include <ostream>
#include <string>

struct Report
{
    SOCKET socket;
    int error;
    std::string msg;
    bool operator==(const Report&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Report& report)
{
    return out << "{" << report.socket << ", " << report.error << ", \"" << report.msg << "\"}";
}
