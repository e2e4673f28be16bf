// Fault injection over the real WinSock stand-in.
#include "FaultyWinSock.h"

#include <algorithm>

bool FaultyWinSock::failing(const std::string& call)
{
    const auto found = faults_.find(call);
    if (found == faults_.end())
        return false;
    if (found->second.callsLeft > 0) {
        --found->second.callsLeft;
        return false;
    }
    WSASetLastError(found->second.error);
    return true;
}

int FaultyWinSock::WSAStartup(WORD versionRequested, WSADATA* data)
{
    if (failing("WSAStartup"))
        return WSAGetLastError();
    return PosixWinSock::WSAStartup(versionRequested, data);
}

int FaultyWinSock::WSACleanup()
{
    if (failing("WSACleanup"))
        return SOCKET_ERROR;
    return PosixWinSock::WSACleanup();
}

int FaultyWinSock::WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long events)
{
    if (failing("WSAAsyncSelect"))
        return SOCKET_ERROR;
    return PosixWinSock::WSAAsyncSelect(s, window, msg, events);
}

SOCKET FaultyWinSock::socket(int af, int type, int protocol)
{
    if (failing("socket"))
        return INVALID_SOCKET;
    return PosixWinSock::socket(af, type, protocol);
}

int FaultyWinSock::listen(SOCKET s, int backlog)
{
    if (failing("listen"))
        return SOCKET_ERROR;
    return PosixWinSock::listen(s, backlog);
}

int FaultyWinSock::send(SOCKET s, const char* buf, int len, int flags)
{
    sendLengths_.push_back(len);
    if (failing("send"))
        return SOCKET_ERROR;
    return PosixWinSock::send(s, buf, sendLimit_ > 0 ? std::min(len, sendLimit_) : len, flags);
}
