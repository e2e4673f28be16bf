// One asynchronous connect over a host's addresses, raced in the resolver's order (RFC 8305 style).
#pragma once

#include "platform/winsock/WinSockApi.h"

#include <functional>
#include <set>
#include <vector>

// Each address gets its own socket. The next address starts when the one before has failed,
// or has not connected after the stagger delay; the first to connect wins and the others are
// closed. The last address standing is connected by the component itself, with its reports.
class ConnectAttempt
{
public:
    // What a notification means for the race.
    enum class Outcome {
        NotOurs, // not a socket of the race: the component handles it as ever
        Dropped, // a losing socket's: nobody hears of it
        Won,     // this socket connected: it is the connection now
        Lost,    // the last socket standing failed: its failure is the outcome
    };
    // Connects the last address standing, reporting as a single address is reported.
    using ConnectLast = std::function<void(const SOCKADDR_STORAGE& address)>;

    static constexpr UINT staggerMilliseconds = 250;

    ConnectAttempt(WinSockApi& winsock, HWND window, UINT msg, long events, WPARAM timerId);

    // Starts connecting to `addresses` (ports set); a race still running is given up first.
    void start(const std::vector<SOCKADDR_STORAGE>& addresses, int protocol, ConnectLast connectLast);
    // The stagger timer fired: the next address starts beside the running ones.
    void startNext();
    Outcome notice(SOCKET socket, int event, int error);
    // Closes every socket of the race but `keep`, and starts no more.
    void abandon(SOCKET keep);

    bool racing() const { return !pending_.empty(); }
    // The socket that stands for the race while it runs (the oldest still trying).
    SOCKET current() const { return pending_.empty() ? INVALID_SOCKET : pending_.front().socket; }
    // The address of the socket that won or lost last.
    const SOCKADDR_STORAGE& decided() const { return decided_; }

private:
    struct Pending
    {
        SOCKET socket;
        SOCKADDR_STORAGE address;
    };
    // Starts a connect that reports nothing; false when it failed at once.
    bool startQuietly(const SOCKADDR_STORAGE& address);
    void closeQuietly(SOCKET socket);
    void stopTimer();

    WinSockApi& winsock_;
    HWND window_;
    UINT msg_;
    long events_;
    WPARAM timerId_;
    int protocol_ = 0;
    std::vector<SOCKADDR_STORAGE> addresses_;
    std::size_t next_ = 0;
    ConnectLast connectLast_;
    std::vector<Pending> pending_;
    SOCKADDR_STORAGE decided_;
    std::set<SOCKET> dropped_; // closed losers: their queued notifications are not passed on
};
