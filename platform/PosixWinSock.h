// WinSock 1.1 over POSIX sockets: WinSock's error codes, its asynchronous-mode
// notification rules and blocking calls that keep dispatching and can be cancelled.
#pragma once

#include "DispatchingWait.h"
#include "HostResolver.h"
#include "WinSockApi.h"

#include <QPointer>

#include <map>
#include <memory>

class QSocketNotifier;

class PosixWinSock : public WinSockApi
{
public:
    PosixWinSock();
    ~PosixWinSock() override;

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

    SOCKET socket(int af, int type, int protocol) override;
    int bind(SOCKET s, const SOCKADDR_IN* name, int namelen) override;
    int listen(SOCKET s, int backlog) override;
    SOCKET accept(SOCKET s, SOCKADDR_IN* addr, int* addrlen) override;
    int connect(SOCKET s, const SOCKADDR_IN* name, int namelen) override;
    int send(SOCKET s, const char* buf, int len, int flags) override;
    int recv(SOCKET s, char* buf, int len, int flags) override;
    int getsockname(SOCKET s, SOCKADDR_IN* name, int* namelen) override;
    int getpeername(SOCKET s, SOCKADDR_IN* name, int* namelen) override;
    int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) override;
    int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) override;
    int shutdown(SOCKET s, int how) override;
    int closesocket(SOCKET s) override;

    // The resolver that gethostbyname runs off the window thread; tests replace it.
    void setHostLookup(HostLookup lookup) { hostLookup_ = std::move(lookup); }
    // Number of sockets open in the layer (for leak checks).
    std::size_t openSockets() const { return sockets_.size(); }

    // Maps an errno value to its WinSock error code.
    static int errorFromErrno(int error);

private:
    struct Socket;

    // getsockname or getpeername of the descriptor; SOCKET_ERROR (error set) on failure.
    using AddressQuery = int (*)(int fd, struct sockaddr* address, unsigned* length);
    int queryAddress(SOCKET s, SOCKADDR_IN* name, int* namelen, AddressQuery query);

    Socket* find(SOCKET s);
    Socket* findOrFail(SOCKET s);
    int fail(int error);
    int failErrno();
    SOCKET adopt(int fd);
    void closeAll();

    // Notification rules of the asynchronous mode.
    void updateNotifiers(Socket& socket);
    // Arms the socket in the epoll set for `wanted` (EPOLLIN / EPOLLOUT); 0 leaves it disarmed.
    void watch(Socket& socket, std::uint32_t wanted);
    // Makes the epoll set and its notifier on first use; false when the set cannot be made.
    bool startPoller();
    void onPollerReady();
    // `dataWaiting` when the readiness report already shows data waiting and no close.
    void onReadable(SOCKET s, bool dataWaiting = false);
    void onWritable(SOCKET s);
    void notify(const Socket& socket, long event, int error);

    // A blocking call: waits until the descriptor is ready, dispatching meanwhile.
    // Returns false (error set) when cancelled, the socket was closed or another call blocks.
    bool waitFor(SOCKET s, short pollEvents);

    int startups_ = 0;
    int lastError_ = 0;
    SOCKET nextHandle_ = 1;
    std::map<SOCKET, std::unique_ptr<Socket>> sockets_;
    DispatchingWait wait_;
    int poller_ = -1;  // the epoll set of every socket that waits for readiness
    std::unique_ptr<QSocketNotifier> pollerNotifier_;
    HostLookup hostLookup_;
};
