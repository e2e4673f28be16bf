// WinSock 1.1 (and the WinSock 2 calls IPv6 needs) over POSIX sockets: the calls, on the socket table, the readiness
// engine and the lookups; blocking calls keep dispatching messages and can be cancelled.
#pragma once

#include "platform/messages/DispatchingWait.h"
#include "platform/winsock/BlockingCall.h"
#include "platform/winsock/DescriptorReserve.h"
#include "platform/winsock/NameLookup.h"
#include "platform/winsock/ReadinessEngine.h"
#include "platform/winsock/SocketTable.h"
#include "platform/winsock/WinSockApi.h"

class PosixWinSock : public WinSockApi
{
public:
    PosixWinSock();
    ~PosixWinSock() override;
    PosixWinSock(const PosixWinSock&) = delete;
    PosixWinSock& operator=(const PosixWinSock&) = delete;

    int WSAStartup(WORD versionRequested, WSADATA* data) override;
    int WSACleanup() override;
    int WSAGetLastError() override { return lastError_; }
    void WSASetLastError(int error) override { lastError_ = error; }
    bool WSAIsBlocking() override { return wait_.running(); }
    int WSACancelBlockingCall() override;
    int WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long events) override;

    std::optional<SERVENT> getservbyname(const std::string& name, const std::string& proto) override;
    std::optional<PROTOENT> getprotobyname(const std::string& name) override;
    std::optional<HOSTENT> gethostbyname(const std::string& name) override;
    std::uint32_t inet_addr(const std::string& text) override;
    int getaddrinfo(const std::string& node, const ADDRINFO& hints, std::vector<ADDRINFO>& result) override;

    using WinSockApi::accept;
    using WinSockApi::bind;
    using WinSockApi::connect;
    using WinSockApi::getpeername;
    using WinSockApi::getsockname;
    SOCKET socket(int af, int type, int protocol) override;
    int bind(SOCKET s, const SOCKADDR_STORAGE* name, int namelen) override;
    int listen(SOCKET s, int backlog) override;
    SOCKET accept(SOCKET s, SOCKADDR_STORAGE* addr, int* addrlen) override;
    int connect(SOCKET s, const SOCKADDR_STORAGE* name, int namelen) override;
    int send(SOCKET s, const char* buf, int len, int flags) override;
    int recv(SOCKET s, char* buf, int len, int flags) override;
    int getsockname(SOCKET s, SOCKADDR_STORAGE* name, int* namelen) override;
    int getpeername(SOCKET s, SOCKADDR_STORAGE* name, int* namelen) override;
    int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) override;
    int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) override;
    int shutdown(SOCKET s, int how) override;
    int closesocket(SOCKET s) override;

    // The resolver that gethostbyname and getaddrinfo run off the window thread; tests replace it.
    void setHostLookup(HostLookup lookup) { lookup_.setHostLookup(std::move(lookup)); }
    // Number of sockets open in the layer (for leak checks).
    std::size_t openSockets() const { return sockets_.size(); }
    // The handle the next socket gets, or the first one tried after it (tests of the wrap).
    void setNextHandle(SOCKET next) { sockets_.setNextHandle(next); }

private:
    // getsockname or getpeername of the descriptor.
    using AddressQuery = int (*)(int fd, struct sockaddr* address, unsigned* length);

    SocketRecord* findOrFail(SOCKET s);
    bool started();
    int fail(int error);
    int failErrno();
    // Fails with the code of errno from a call that makes a descriptor; out of descriptors,
    // the reserve is given up first.
    int failMaking();
    int queryAddress(SOCKET s, SOCKADDR_STORAGE* name, int* namelen, AddressQuery query);
    void closeAll();

    int startups_ = 0;
    int lastError_ = 0;
    SocketTable sockets_;
    DispatchingWait wait_;
    ReadinessEngine readiness_;
    BlockingCall blocking_;
    NameLookup lookup_;
    // Descriptors that sockets may not take: when socket, accept or the services lookup run
    // out, the reserve goes back to the program (its painting threads, message box and
    // clipboard need some), and the next socket or accept takes it back first, or fails with
    // WSAEMFILE while that leaves too few.
    DescriptorReserve reserve_{DescriptorReserve::programNeeds()};
};
