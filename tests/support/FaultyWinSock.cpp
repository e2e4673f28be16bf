// The scripted WinSock over the real stand-in: every call is forwarded unless it is to fail or is scripted.
#include "tests/support/FaultyWinSock.h"

#include "platform/messages/MessageWindow.h"
#include "platform/winsock/WinSockErrors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <set>

namespace {

// The calls that have a failure result (the last-error calls and WSAIsBlocking have none);
// "socket(AF_INET6)" is socket() of the IPv6 family alone.
const std::set<std::string> fallibleCalls = {
    "WSAStartup",
    "WSACleanup",
    "WSACancelBlockingCall",
    "WSAAsyncSelect",
    "getservbyname",
    "getprotobyname",
    "gethostbyname",
    "inet_addr",
    "socket",
    "bind",
    "listen",
    "accept",
    "connect",
    "send",
    "recv",
    "getsockname",
    "getpeername",
    "ioctlsocket",
    "setsockopt",
    "shutdown",
    "closesocket",
    "getaddrinfo",
    "socket(AF_INET6)",
};

} // namespace

// The real layer outlives this object, so it must not keep a lookup that belongs to the resolver
// in `hosts_`.
FaultyWinSock::~FaultyWinSock()
{
    if (hosts_)
        real_.setHostLookup(systemHostLookup);
}

ScriptedResolver& FaultyWinSock::scriptHosts()
{
    // Later calls return the same resolver, with what was scripted on it before.
    if (!hosts_) {
        hosts_.emplace();
        real_.setHostLookup(hosts_->lookup());
    }
    return *hosts_;
}

// From here on, getaddrinfo and connect note the state of this timer as they are called. The
// window must live as long as calls are made.
void FaultyWinSock::probeTimer(HWND window, WPARAM timer)
{
    probedWindow_ = window;
    probedTimer_ = timer;
}

FaultyWinSock::TimerState FaultyWinSock::timer() const
{
    // Needs a window from probeTimer; the callers below check for one first.
    return {probedWindow_->hasTimer(probedTimer_), probedWindow_->timerPeriod(probedTimer_)};
}

// Lets `afterCalls` calls of this name through and fails those after them. Setting a name again
// replaces its fault and its count.
void FaultyWinSock::failCall(const std::string& call, int error, int afterCalls)
{
    if (!fallibleCalls.contains(call)) {
        // A misspelt name fails the test, where it would otherwise be stored and never match a
        // call.
        ADD_FAILURE() << "FaultyWinSock cannot make \"" << call << "\" fail: no such call";
        return;
    }
    faults_[call] = Fault{error, afterCalls};
}

// Decides whether this call is to fail, and uses up one of the calls let through when it is not
// yet to. With afterCalls 1 the first call finds 1, lowers it to 0 and passes; the second finds 0
// and fails, as do those after it, since the fault is not removed.
bool FaultyWinSock::failing(const std::string& call)
{
    const auto found = faults_.find(call);
    if (found == faults_.end())
        return false;
    if (found->second.callsLeft > 0) {
        --found->second.callsLeft;
        return false;
    }
    // Set as the last error, so the caller reads it just as after a real failure.
    WSASetLastError(found->second.error);
    return true;
}

int FaultyWinSock::WSAStartup(WORD versionRequested, WSADATA* data)
{
    // Startup gives the error code itself as its result, not SOCKET_ERROR; failing has just stored
    // it as the last error.
    if (failing("WSAStartup"))
        return WSAGetLastError();
    return real_.WSAStartup(versionRequested, data);
}

int FaultyWinSock::WSACleanup()
{
    return failing("WSACleanup") ? SOCKET_ERROR : real_.WSACleanup();
}

int FaultyWinSock::WSACancelBlockingCall()
{
    return failing("WSACancelBlockingCall") ? SOCKET_ERROR : real_.WSACancelBlockingCall();
}

int FaultyWinSock::WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long events)
{
    return failing("WSAAsyncSelect") ? SOCKET_ERROR : real_.WSAAsyncSelect(s, window, msg, events);
}

std::optional<SERVENT> FaultyWinSock::getservbyname(const std::string& name, const std::string& proto)
{
    if (failing("getservbyname"))
        return std::nullopt;
    // Scripted services are found by name alone, whatever the protocol. An entry without a port
    // stands for an unknown service, and a name with no entry goes to the real lookup.
    const auto scripted = services_.find(name);
    if (scripted == services_.end())
        return real_.getservbyname(name, proto);
    if (!scripted->second) {
        WSASetLastError(WSANO_DATA);
        return std::nullopt;
    }
    SERVENT entry;
    // The port of a service entry is in network byte order, as the real lookup gives it.
    entry.s_port = htons(*scripted->second);
    return entry;
}

std::optional<PROTOENT> FaultyWinSock::getprotobyname(const std::string& name)
{
    if (failing("getprotobyname"))
        return std::nullopt;
    return real_.getprotobyname(name);
}

std::optional<HOSTENT> FaultyWinSock::gethostbyname(const std::string& name)
{
    if (failing("gethostbyname"))
        return std::nullopt;
    return real_.gethostbyname(name);
}

std::uint32_t FaultyWinSock::inet_addr(const std::string& text)
{
    return failing("inet_addr") ? INADDR_NONE_WS : real_.inet_addr(text);
}

int FaultyWinSock::getaddrinfo(const std::string& node, const ADDRINFO& hints, std::vector<ADDRINFO>& result)
{
    // Lookups of numeric addresses alone are not noted, since they do not wait for a name to be
    // resolved.
    if (probedWindow_ != nullptr && (hints.ai_flags & AI_NUMERICHOST_WS) == 0)
        atLookup.push_back(timer());
    // Like startup, this call returns its error directly; the result is emptied so that no earlier
    // entries are taken for an answer.
    if (failing("getaddrinfo")) {
        result.clear();
        return WSAGetLastError();
    }
    return real_.getaddrinfo(node, hints, result);
}

SOCKET FaultyWinSock::socket(int af, int type, int protocol)
{
    // The IPv6 fault is asked first. An IPv6 call that it lets through still counts against a
    // fault set on plain "socket".
    if (af == AF_INET6_WS && failing("socket(AF_INET6)"))
        return INVALID_SOCKET;
    return failing("socket") ? INVALID_SOCKET : real_.socket(af, type, protocol);
}

int FaultyWinSock::bind(SOCKET s, const SOCKADDR_STORAGE* name, int namelen)
{
    return failing("bind") ? SOCKET_ERROR : real_.bind(s, name, namelen);
}

int FaultyWinSock::listen(SOCKET s, int backlog)
{
    return failing("listen") ? SOCKET_ERROR : real_.listen(s, backlog);
}

SOCKET FaultyWinSock::accept(SOCKET s, SOCKADDR_STORAGE* addr, int* addrlen)
{
    return failing("accept") ? INVALID_SOCKET : real_.accept(s, addr, addrlen);
}

int FaultyWinSock::connect(SOCKET s, const SOCKADDR_STORAGE* name, int namelen)
{
    // The timer and the address are noted before the fault is looked at, so connects that are made
    // to fail are recorded too.
    if (probedWindow_ != nullptr)
        atConnect.push_back(timer());
    if (name != nullptr)
        connectedTo.push_back(*name);
    return failing("connect") ? SOCKET_ERROR : real_.connect(s, name, namelen);
}

int FaultyWinSock::send(SOCKET s, const char* buf, int len, int flags)
{
    // Records the length asked for, before the limit or a fault applies, which lets tests follow
    // how a caller repeats the rest.
    sendLengths_.push_back(len);
    if (failing("send"))
        return SOCKET_ERROR;
    // The cut length goes to the real send, so its result is a true partial count: with a limit of
    // 100, a request for 300 returns at most 100.
    return real_.send(s, buf, sendLimit_ > 0 ? std::min(len, sendLimit_) : len, flags);
}

int FaultyWinSock::recv(SOCKET s, char* buf, int len, int flags)
{
    // Counts the attempts, failed ones included.
    ++receives;
    return failing("recv") ? SOCKET_ERROR : real_.recv(s, buf, len, flags);
}

int FaultyWinSock::getsockname(SOCKET s, SOCKADDR_STORAGE* name, int* namelen)
{
    return failing("getsockname") ? SOCKET_ERROR : real_.getsockname(s, name, namelen);
}

int FaultyWinSock::getpeername(SOCKET s, SOCKADDR_STORAGE* name, int* namelen)
{
    return failing("getpeername") ? SOCKET_ERROR : real_.getpeername(s, name, namelen);
}

int FaultyWinSock::ioctlsocket(SOCKET s, long cmd, unsigned long* argp)
{
    return failing("ioctlsocket") ? SOCKET_ERROR : real_.ioctlsocket(s, cmd, argp);
}

int FaultyWinSock::setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    return failing("setsockopt") ? SOCKET_ERROR : real_.setsockopt(s, level, optname, optval, optlen);
}

int FaultyWinSock::shutdown(SOCKET s, int how)
{
    return failing("shutdown") ? SOCKET_ERROR : real_.shutdown(s, how);
}

int FaultyWinSock::closesocket(SOCKET s)
{
    // A scripted failure leaves the real socket open, so it still shows in the real layer's count.
    return failing("closesocket") ? SOCKET_ERROR : real_.closesocket(s);
}
