// How a call on a socket in blocking mode waits: until the readiness engine reports the socket
// ready, while messages are dispatched, and no longer once cancelled or the socket is closed.
#pragma once

#include "platform/messages/DispatchingWait.h"
#include "platform/winsock/ReadinessEngine.h"
#include "platform/winsock/SocketTable.h"

#include <cstdint>
#include <functional>

class BlockingCall
{
public:
    // A system call on the socket's descriptor: its result, or -1 with errno set.
    using Attempt = std::function<long(SocketRecord& socket)>;

    BlockingCall(SocketTable& sockets, ReadinessEngine& readiness, DispatchingWait& wait);

    // Runs `attempt` until it succeeds; when it would block on a blocking socket, waits for
    // `readiness` (epoll events) first. On failure returns -1 with `error` set to the WinSock code.
    long retry(SOCKET s, std::uint32_t readiness, const Attempt& attempt, int& error);
    // Waits until socket `s` is ready for `readiness`. False, with `error` set, when the wait
    // was cancelled (WSAEINTR), the socket was closed meanwhile (WSAEINTR), another call
    // already blocks (WSAEINPROGRESS) or the socket cannot be watched (WSAENOBUFS).
    bool waitFor(SOCKET s, std::uint32_t readiness, int& error);

private:
    SocketTable& sockets_;
    ReadinessEngine& readiness_;
    DispatchingWait& wait_;
};
