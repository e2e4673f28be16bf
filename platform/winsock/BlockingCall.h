// How a call on a socket in blocking mode waits: until the readiness engine reports the socket
// ready, while messages are dispatched, and no longer once cancelled or the socket is closed.
#pragma once

#include "platform/messages/DispatchingWait.h"
#include "platform/winsock/ReadinessEngine.h"
#include "platform/winsock/SocketTable.h"

#include <cstdint>

class BlockingCall
{
public:
    BlockingCall(SocketTable& sockets, ReadinessEngine& readiness, DispatchingWait& wait);

    // Runs `attempt`, a system call on the socket's descriptor (long attempt(SocketRecord&):
    // its result, or -1 with errno set), on `socket` until it succeeds; when it would block on a
    // blocking socket, waits for `readiness` (epoll events) first. On failure returns -1 with
    // `error` set to the WinSock code.
    template <typename Attempt>
    long retry(SocketRecord& socket, std::uint32_t readiness, const Attempt& attempt, int& error)
    {
        const SOCKET s = socket.handle;
        // A wait dispatches messages, so the socket is looked up again after one; it ends
        // ready only while the socket is open.
        for (SocketRecord* target = &socket;; target = sockets_.find(s)) {
            const long result = attempt(*target);
            if (result >= 0)
                return result;
            if (!mayTryAgain(*target, readiness, error))
                return -1;
        }
    }

    // Waits until socket `s` is ready for `readiness`. False, with `error` set, when the wait
    // was cancelled (WSAEINTR), the socket was closed meanwhile (WSAEINTR), another call
    // already blocks (WSAEINPROGRESS) or the socket cannot be watched (WSAENOBUFS).
    bool waitFor(SOCKET s, std::uint32_t readiness, int& error);

private:
    // After an attempt on `socket` failed with errno: true when it may run again (it was
    // interrupted, or it would block a blocking socket that has become ready); else false with
    // `error` set.
    bool mayTryAgain(const SocketRecord& socket, std::uint32_t readiness, int& error);

    SocketTable& sockets_;
    ReadinessEngine& readiness_;
    DispatchingWait& wait_;
};
