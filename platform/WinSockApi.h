// The WinSock 1.1 calls the components use, as one interface a test can wrap and make fail.
#pragma once

#include "WinSockErrors.h"
#include "WinTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct WSADATA
{
    WORD wVersion = 0;
    WORD wHighVersion = 0;
};

// The IPv4 socket address record: 16 bytes, port and address in network byte order.
struct SOCKADDR_IN
{
    std::int16_t sin_family = 0;
    std::uint16_t sin_port = 0;
    std::uint32_t sin_addr = 0;
    char sin_zero[8] = {};
};
static_assert(sizeof(SOCKADDR_IN) == 16);

// WinSock 1.1's linger record: two 16-bit fields, 4 bytes.
struct LINGER
{
    std::uint16_t l_onoff = 0;
    std::uint16_t l_linger = 0;
};
static_assert(sizeof(LINGER) == 4);

// The entries of the service, protocol and host databases, with the fields the components read.
struct SERVENT
{
    std::uint16_t s_port = 0; // network byte order
};

struct PROTOENT
{
    int p_proto = 0;
};

struct HOSTENT
{
    std::vector<std::uint32_t> h_addr_list; // IPv4 addresses, network byte order
};

class WinSockApi
{
public:
    virtual ~WinSockApi() = default;

    // 0 on success, else the error code.
    virtual int WSAStartup(WORD versionRequested, WSADATA* data) = 0;
    // SOCKET_ERROR on failure.
    virtual int WSACleanup() = 0;
    virtual int WSAGetLastError() = 0;
    virtual void WSASetLastError(int error) = 0;
    virtual bool WSAIsBlocking() = 0;
    // SOCKET_ERROR when no blocking call is in progress.
    virtual int WSACancelBlockingCall() = 0;
    // SOCKET_ERROR on failure; an empty event set stops the socket's notifications.
    virtual int WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long events) = 0;

    // No entry when the database has none (or the lookup was cancelled).
    virtual std::optional<SERVENT> getservbyname(const std::string& name, const std::string& proto) = 0;
    virtual std::optional<PROTOENT> getprotobyname(const std::string& name) = 0;
    virtual std::optional<HOSTENT> gethostbyname(const std::string& name) = 0;
    // INADDR_NONE when the text is not a dotted IPv4 address.
    virtual std::uint32_t inet_addr(const std::string& text) = 0;

    // INVALID_SOCKET or SOCKET_ERROR on failure, as WinSock.
    virtual SOCKET socket(int af, int type, int protocol) = 0;
    virtual int bind(SOCKET s, const SOCKADDR_IN* name, int namelen) = 0;
    virtual int listen(SOCKET s, int backlog) = 0;
    virtual SOCKET accept(SOCKET s, SOCKADDR_IN* addr, int* addrlen) = 0;
    virtual int connect(SOCKET s, const SOCKADDR_IN* name, int namelen) = 0;
    virtual int send(SOCKET s, const char* buf, int len, int flags) = 0;
    virtual int recv(SOCKET s, char* buf, int len, int flags) = 0;
    virtual int getsockname(SOCKET s, SOCKADDR_IN* name, int* namelen) = 0;
    virtual int getpeername(SOCKET s, SOCKADDR_IN* name, int* namelen) = 0;
    virtual int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) = 0;
    virtual int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) = 0;
    virtual int shutdown(SOCKET s, int how) = 0;
    virtual int closesocket(SOCKET s) = 0;
};

// The one real implementation, shared by every component of the program.
WinSockApi& systemWinSock();
