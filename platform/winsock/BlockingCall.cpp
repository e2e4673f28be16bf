// Blocking calls: descriptors never block, so a blocking socket's call waits in a nested event
// loop that the readiness engine (or a close, or a cancel) wakes.
#include "platform/winsock/BlockingCall.h"

#include "platform/winsock/WinSockErrors.h"

#include <poll.h>
#include <sys/epoll.h>

#include <cerrno>

namespace {

// Whether the descriptor is ready for `readiness` (epoll events) now.
bool readyNow(int fd, std::uint32_t readiness)
{
    const int in = (readiness & EPOLLIN) != 0 ? POLLIN : 0;
    const int out = (readiness & EPOLLOUT) != 0 ? POLLOUT : 0;
    pollfd entry{fd, static_cast<short>(in | out), 0};
    return ::poll(&entry, 1, 0) > 0;
}

} // namespace

BlockingCall::BlockingCall(SocketTable& sockets, ReadinessEngine& readiness, DispatchingWait& wait)
    : sockets_(sockets), readiness_(readiness), wait_(wait)
{
}

bool BlockingCall::mayTryAgain(const SocketRecord& socket, std::uint32_t readiness, int& error)
{
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN || !socket.blocking) {
        error = winsockErrorFromErrno(errno);
        return false;
    }
    return waitFor(socket.handle, readiness, error);
}

bool BlockingCall::waitFor(SOCKET s, std::uint32_t readiness, int& error)
{
    if (wait_.running()) {
        error = WSAEINPROGRESS; // WinSock 1.1 allows one blocking call per thread
        return false;
    }
    SocketRecord* socket = sockets_.find(s);
    socket->blockedOn = readiness;
    if (!readiness_.update(*socket)) {
        socket->blockedOn = 0;
        error = WSAENOBUFS;
        return false;
    }
    bool closed = false;
    const bool completed = wait_.run([&] {
        const SocketRecord* waited = sockets_.find(s);
        closed = waited == nullptr;
        return closed || readyNow(waited->fd, readiness);
    });
    socket = sockets_.find(s);
    if (socket != nullptr) {
        socket->blockedOn = 0;
        readiness_.update(*socket);
    }
    if (!completed || closed) {
        error = WSAEINTR;
        return false;
    }
    return true;
}
