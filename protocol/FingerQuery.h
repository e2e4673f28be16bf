// The finger query: the text typed split into user and host, and the line sent for it.
#pragma once

#include <string>

// A query text split at its first "@": the host is what follows it (the whole text when
// there is none), the user what precedes it. Nothing is trimmed.
struct TFingerQuery
{
    std::string user;
    std::string host;
};
TFingerQuery SplitQuery(const std::string& text);

// The line sent to the finger server: the user part as typed, then CR LF.
std::string QueryLine(const std::string& user);
