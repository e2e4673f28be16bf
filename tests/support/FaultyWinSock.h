// A WinSock that forwards every call to the real stand-in, with what a test scripts: chosen calls failing with chosen
// codes, a send that takes only part, the services database, a table of hosts, and probes of the blocking-call timer.
#pragma once

#include "platform/winsock/PosixWinSock.h"
#include "tests/support/ScriptedResolver.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class FaultyWinSock : public WinSockApi
{
public:
    explicit FaultyWinSock(PosixWinSock& real) : real_(real) {}
    // Gives the real stand-in back its system lookup when the hosts were scripted.
    ~FaultyWinSock() override;
    FaultyWinSock(const FaultyWinSock&) = delete;
    FaultyWinSock& operator=(const FaultyWinSock&) = delete;

    // `call` (a WinSock function name) fails with `error` once `afterCalls` of its calls have run normally.
    // A name that is not one of the calls that can fail fails the running test.
    void failCall(const std::string& call, int error, int afterCalls = 0);
    // Each send takes at most `bytes` (0: no limit).
    void limitSend(int bytes) { sendLimit_ = bytes; }
    // The length asked of every send call, in order.
    const std::vector<int>& sendLengths() const { return sendLengths_; }

    // getservbyname(name) gives `port`, or, unlisted, fails with WSANO_DATA; names not scripted (or
    // given back to the system) are the system's entries.
    void listService(const std::string& name, std::uint16_t port) { services_[name] = port; }
    void unlistService(const std::string& name) { services_[name] = std::nullopt; }
    void systemService(const std::string& name) { services_.erase(name); }

    // From the first call on, host names are looked up in the returned table (which knows none
    // at first) instead of by the system.
    ScriptedResolver& scriptHosts();

    // The blocking-call timer `timer` of `window` as a call found it.
    struct TimerState
    {
        bool armed = false;
        UINT period = 0;
    };
    // From now on the timer is recorded at each host lookup (not the reading of address text) and each connect.
    void probeTimer(HWND window, WPARAM timer);
    std::vector<TimerState> atLookup;
    std::vector<TimerState> atConnect;
    // The address of each connect, and how many receives were asked.
    std::vector<SOCKADDR_STORAGE> connectedTo;
    int receives = 0;

    // The real stand-in's count of open sockets.
    std::size_t openSockets() const { return real_.openSockets(); }

    int WSAStartup(WORD versionRequested, WSADATA* data) override;
    int WSACleanup() override;
    int WSAGetLastError() override { return real_.WSAGetLastError(); }
    void WSASetLastError(int error) override { real_.WSASetLastError(error); }
    bool WSAIsBlocking() override { return real_.WSAIsBlocking(); }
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
    // "socket(AF_INET6)" fails socket() of the IPv6 family alone.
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

private:
    struct Fault
    {
        int error = 0;
        int callsLeft = 0; // normal calls before the failures start
    };
    // True (error set) when this call of `call` is to fail.
    bool failing(const std::string& call);
    TimerState timer() const;

    PosixWinSock& real_;
    std::map<std::string, Fault> faults_;
    int sendLimit_ = 0;
    std::vector<int> sendLengths_;
    std::map<std::string, std::optional<std::uint16_t>> services_;
    std::optional<ScriptedResolver> hosts_;
    HWND probedWindow_ = nullptr;
    WPARAM probedTimer_ = 0;
};
