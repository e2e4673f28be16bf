// The WinSock calls the components use (1.1, and the few 2 calls IPv6 needs), as one interface a test can wrap and make
// fail.
#pragma once

#include "platform/messages/WinTypes.h"
#include "platform/winsock/WinSockErrors.h"

#include <array>
#include <cstddef>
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

// The IPv6 socket address record: 28 bytes, port in network byte order, address bytes first byte first.
struct SOCKADDR_IN6
{
    std::int16_t sin6_family = 0;
    std::uint16_t sin6_port = 0;
    std::uint32_t sin6_flowinfo = 0;
    std::array<std::uint8_t, 16> sin6_addr = {};
    std::uint32_t sin6_scope_id = 0;
};
static_assert(sizeof(SOCKADDR_IN6) == 28);

// A record that holds either family's address; ss_family says which record its bytes are.
struct alignas(8) SOCKADDR_STORAGE
{
    std::int16_t ss_family = 0;
    std::array<char, 126> ss_data = {};
};
static_assert(sizeof(SOCKADDR_STORAGE) == 128);

// One address of getaddrinfo's answer (the hints use ai_flags and ai_family).
struct ADDRINFO
{
    int ai_flags = 0;
    int ai_family = 0;
    SOCKADDR_STORAGE ai_addr;
};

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
    // Every address of `node` (port 0), of hints.ai_family (AF_UNSPEC: both) in the resolver's order.
    // A name is looked up as gethostbyname is (waits, cancellable); with AI_NUMERICHOST only
    // address text is taken, at once. 0 on success, else the error code (also the last error).
    virtual int getaddrinfo(const std::string& node, const ADDRINFO& hints, std::vector<ADDRINFO>& result) = 0;

    // INVALID_SOCKET or SOCKET_ERROR on failure, as WinSock. The address records are of either
    // family; namelen is the length of the record the family names.
    virtual SOCKET socket(int af, int type, int protocol) = 0;
    virtual int bind(SOCKET s, const SOCKADDR_STORAGE* name, int namelen) = 0;
    virtual int listen(SOCKET s, int backlog) = 0;
    virtual SOCKET accept(SOCKET s, SOCKADDR_STORAGE* addr, int* addrlen) = 0;
    virtual int connect(SOCKET s, const SOCKADDR_STORAGE* name, int namelen) = 0;
    virtual int send(SOCKET s, const char* buf, int len, int flags) = 0;
    virtual int recv(SOCKET s, char* buf, int len, int flags) = 0;
    virtual int getsockname(SOCKET s, SOCKADDR_STORAGE* name, int* namelen) = 0;
    virtual int getpeername(SOCKET s, SOCKADDR_STORAGE* name, int* namelen) = 0;

    virtual int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) = 0;
    virtual int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) = 0;
    virtual int shutdown(SOCKET s, int how) = 0;
    virtual int closesocket(SOCKET s) = 0;

    // The same calls with the IPv4 record. An address of the other family does not fit it:
    // the record then gets only that family and the port.
    int bind(SOCKET s, const SOCKADDR_IN* name, int namelen);
    SOCKET accept(SOCKET s, SOCKADDR_IN* addr, int* addrlen);
    int connect(SOCKET s, const SOCKADDR_IN* name, int namelen);
    int getsockname(SOCKET s, SOCKADDR_IN* name, int* namelen);
    int getpeername(SOCKET s, SOCKADDR_IN* name, int* namelen);
    // And with no record at all (nullptr would fit either record).
    int bind(SOCKET s, std::nullptr_t, int namelen) { return bind(s, noRecord(), namelen); }
    SOCKET accept(SOCKET s, std::nullptr_t, int* addrlen) { return accept(s, noRecord(), addrlen); }
    int connect(SOCKET s, std::nullptr_t, int namelen) { return connect(s, noRecord(), namelen); }
    int getsockname(SOCKET s, std::nullptr_t, int* namelen) { return getsockname(s, noRecord(), namelen); }
    int getpeername(SOCKET s, std::nullptr_t, int* namelen) { return getpeername(s, noRecord(), namelen); }

private:
    static SOCKADDR_STORAGE* noRecord() { return nullptr; }
};

// The one real implementation, shared by every component of the program.
WinSockApi& systemWinSock();
