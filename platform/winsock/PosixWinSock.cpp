// WinSock 1.1's calls over POSIX sockets. Descriptors are always non-blocking underneath;
// a socket in blocking mode waits in a nested, cancellable event loop instead.
#include "platform/winsock/PosixWinSock.h"

#include "platform/winsock/SocketAddress.h"
#include "platform/winsock/SocketOptions.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

// Carries out WinSock calls on non-blocking POSIX descriptors, each kept as a record in
// `sockets_`. Socket calls first check the start-up count and the handle, and a failure leaves its
// code in `lastError_`. A call that has to wait goes through `blocking_`, which dispatches
// messages, so the socket may be closed meanwhile and its record has to be looked up again. Before
// a new descriptor is made, `reserve_` must be whole; it is given up when descriptors run out.
constexpr int shortestAddress = sizeof(SOCKADDR_IN);

// The system's address family of a WinSock one; -1 when the layer has no such family.
int posixFamily(int af)
{
    // Family numbers differ between systems (AF_INET6 is 10 on Linux and 23 on Windows), so they
    // are mapped and not passed through.
    if (af == AF_INET_WS)
        return AF_INET;
    return af == AF_INET6_WS ? AF_INET6 : -1;
}

// Errors with which a non-blocking connect can end; WinSock reports them through FD_CONNECT.
bool isConnectOutcome(int error)
{
    return error == ECONNREFUSED || error == ETIMEDOUT || error == ENETUNREACH || error == EHOSTUNREACH;
}

} // namespace

// The engine's callback wakes `wait_`, so that a waiting call checks its socket again. `blocking_`
// and `lookup_` share this one wait, which is why a blocking socket call made during a host lookup
// fails with WSAEINPROGRESS.
PosixWinSock::PosixWinSock()
    : readiness_(sockets_, [this] { wait_.wake(); }), blocking_(sockets_, readiness_, wait_), lookup_(wait_)
{
}

PosixWinSock::~PosixWinSock()
{
    closeAll();
}

WinSockApi& systemWinSock()
{
    static PosixWinSock winsock;
    return winsock;
}

int PosixWinSock::fail(int error)
{
    lastError_ = error;
    return SOCKET_ERROR;
}

int PosixWinSock::failErrno()
{
    return fail(winsockErrorFromErrno(errno));
}

int PosixWinSock::failMaking()
{
    // Saved first, since release() closes descriptors and may change errno.
    const int error = errno;
    if (error == EMFILE || error == ENFILE)
        reserve_.release();
    return fail(winsockErrorFromErrno(error));
}

bool PosixWinSock::started()
{
    if (startups_ == 0)
        fail(WSANOTINITIALISED);
    return startups_ != 0;
}

SocketRecord* PosixWinSock::findOrFail(SOCKET s)
{
    if (!started())
        return nullptr;
    SocketRecord* socket = sockets_.find(s);
    if (socket == nullptr)
        fail(WSAENOTSOCK);
    return socket;
}

// The sockets are closed before the wake, because the woken call checks whether its record is
// still there and ends with WSAEINTR when it is not.
void PosixWinSock::closeAll()
{
    sockets_.closeAll();
    readiness_.stop();
    wait_.wake(); // a blocking call on one of them ends
}

// ---- start-up, blocking calls, registration ----

int PosixWinSock::WSAStartup(WORD versionRequested, WSADATA* data)
{
    // The low byte is the major version and the high byte the minor one: 0x0101 asks for 1.1,
    // while 0x0001 asks for 1.0 and is refused. 0x0002 asks for 2.0, passes, and is answered with
    // 1.1.
    const int major = versionRequested & 0xFF;
    const int minor = (versionRequested >> 8) & 0xFF;
    if (major < 1 || (major == 1 && minor < 1)) {
        lastError_ = WSAVERNOTSUPPORTED;
        return WSAVERNOTSUPPORTED;
    }
    if (data != nullptr) {
        data->wVersion = MAKEWORD(1, 1);
        data->wHighVersion = MAKEWORD(1, 1);
    }
    ++startups_;
    return 0;
}

int PosixWinSock::WSACleanup()
{
    if (startups_ == 0)
        return fail(WSANOTINITIALISED);
    // Start-ups are counted: after two of them the first cleanup leaves the sockets open and the
    // second closes them.
    if (--startups_ == 0)
        closeAll(); // as WinSock: the last cleanup closes every socket still open
    return 0;
}

int PosixWinSock::WSACancelBlockingCall()
{
    // A waiting host lookup can be cancelled here too, as it runs on the same `wait_`.
    if (!wait_.running())
        return fail(WSAEINVAL);
    wait_.cancel();
    return 0;
}

int PosixWinSock::WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long events)
{
    SocketRecord* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    socket->window = events != 0 ? window : nullptr;
    socket->msg = msg;
    socket->events = events;
    // Registration makes the socket non-blocking, and an event mask of 0, which drops the window,
    // does not bring blocking mode back.
    socket->blocking = false;
    socket->readEnabled = true;
    readiness_.update(*socket);
    return 0;
}

// ---- databases ----

std::optional<SERVENT> PosixWinSock::getservbyname(const std::string& name, const std::string& proto)
{
    if (!started())
        return std::nullopt;
    auto entry = lookup_.service(name, proto, lastError_);
    // A successful lookup leaves `lastError_` as an earlier call set it, so the code counts only
    // when there is no entry.
    if (!entry && lastError_ == WSAEMFILE)
        reserve_.release(); // the services database could not be opened
    return entry;
}

std::optional<PROTOENT> PosixWinSock::getprotobyname(const std::string& name)
{
    if (!started())
        return std::nullopt;
    return lookup_.protocol(name, lastError_);
}

std::optional<HOSTENT> PosixWinSock::gethostbyname(const std::string& name)
{
    if (!started())
        return std::nullopt;
    // The lookup starts its wait without checking for a running one, so a nested wait is refused
    // here.
    if (wait_.running()) {
        fail(WSAEINPROGRESS);
        return std::nullopt;
    }
    return lookup_.host(name, lastError_);
}

std::uint32_t PosixWinSock::inet_addr(const std::string& text)
{
    return NameLookup::dottedAddress(text);
}

int PosixWinSock::getaddrinfo(const std::string& node, const ADDRINFO& hints, std::vector<ADDRINFO>& result)
{
    result.clear();
    // This call returns the error code itself and not SOCKET_ERROR; started() has just stored it.
    if (!started())
        return lastError_;
    if (hints.ai_family != AF_UNSPEC_WS && posixFamily(hints.ai_family) < 0)
        return lastError_ = WSAEAFNOSUPPORT;
    // Address text is converted without a wait, so it is allowed even while another call blocks.
    if ((hints.ai_flags & AI_NUMERICHOST_WS) == 0 && wait_.running())
        return lastError_ = WSAEINPROGRESS;
    const int error = lookup_.addresses(node, hints, result);
    if (error != 0)
        lastError_ = error;
    return error;
}

// ---- sockets ----

SOCKET PosixWinSock::socket(int af, int type, int protocol)
{
    if (!started())
        return SOCKET_ERROR;
    if (posixFamily(af) < 0)
        return fail(WSAEAFNOSUPPORT);
    if (type != SOCK_STREAM_WS)
        return fail(WSAESOCKTNOSUPPORT);
    // This can refuse a socket while some descriptors are free: with a reserve of 12 to refill and
    // 5 free, take() opens 5, fails on the sixth, closes them again, and the 5 stay for the rest
    // of the program.
    if (!reserve_.take())
        return fail(WSAEMFILE);
    const int fd = ::socket(posixFamily(af), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return failMaking();
    return sockets_.adopt(fd).handle;
}

int PosixWinSock::bind(SOCKET s, const SOCKADDR_STORAGE* name, int namelen)
{
    SocketRecord* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    // The IPv4 length is the least accepted for either family. recordLength then gives what the
    // name's own family needs, or 0 for one the layer does not know.
    if (name == nullptr || namelen < shortestAddress)
        return fail(WSAEFAULT);
    if (recordLength(*name) == 0)
        return fail(WSAEAFNOSUPPORT);
    if (namelen < recordLength(*name))
        return fail(WSAEFAULT);
    // As on Windows, a port held only by connections in TIME_WAIT can be bound again.
    const int on = 1;
    ::setsockopt(socket->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    const socklen_t length = toPosixAddress(*name, address);
    if (::bind(socket->fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return failErrno();
    return 0;
}

int PosixWinSock::listen(SOCKET s, int backlog)
{
    SocketRecord* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    // A socket that already listens passes this check; listening again sets a new backlog.
    if (socket->connected() || socket->state == SocketState::Connecting)
        return fail(WSAEISCONN);
    if (::listen(socket->fd, backlog) != 0)
        return failErrno();
    socket->state = SocketState::Listening;
    readiness_.update(*socket);
    return 0;
}

SOCKET PosixWinSock::accept(SOCKET s, SOCKADDR_STORAGE* addr, int* addrlen)
{
    SocketRecord* listener = findOrFail(s);
    if (listener == nullptr)
        return INVALID_SOCKET;
    if (listener->state != SocketState::Listening)
        return fail(WSAEINVAL);
    if (addrlen != nullptr && *addrlen < shortestAddress)
        return fail(WSAEFAULT);
    listener->readEnabled = true; // every accept call re-enables FD_ACCEPT
    // Comes before the reserve check, so that FD_ACCEPT is enabled again even when this call is
    // refused for want of descriptors.
    readiness_.reenable(*listener);
    if (!reserve_.take())
        return fail(WSAEMFILE);

    sockaddr_storage peer{};
    const long fd = blocking_.retry(
        *listener, EPOLLIN,
        [&peer](SocketRecord& socket) {
            int accepted = -1;
            do {
                // accept4 overwrites the length with that of the peer's address, so each pass sets
                // it to the full size again.
                socklen_t length = sizeof peer;
                accepted =
                    ::accept4(socket.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            } while (accepted < 0 && errno == ECONNABORTED); // that connection is gone: take the next
            return accepted;
        },
        lastError_);
    if (fd < 0) {
        // A wait may lie between take() and accept4, so descriptors can have run out since. The
        // code is already in `lastError_`, put there by retry.
        if (lastError_ == WSAEMFILE)
            reserve_.release();
        return INVALID_SOCKET;
    }

    // The accept succeeded on the listening socket, so it is open, and a record stays in place
    // while its socket is open: `listener` is valid even after a wait.
    SocketRecord& accepted = sockets_.adopt(static_cast<int>(fd));
    accepted.state = SocketState::Connected;
    // Only the record's mode is inherited; the descriptor itself is non-blocking either way.
    accepted.blocking = listener->blocking;
    if (listener->registered()) {
        // The new socket carries the listening socket's registration.
        accepted.window = listener->window;
        accepted.msg = listener->msg;
        accepted.events = listener->events;
        readiness_.accepted(accepted);
    }
    if (addr != nullptr) {
        *addr = fromPosixAddress(peer);
        if (addrlen != nullptr)
            *addrlen = recordLength(*addr);
    }
    return accepted.handle;
}

int PosixWinSock::connect(SOCKET s, const SOCKADDR_STORAGE* name, int namelen)
{
    SocketRecord* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (name == nullptr || namelen < shortestAddress || namelen < recordLength(*name))
        return fail(WSAEFAULT);
    if (socket->connected() || socket->state == SocketState::Listening)
        return fail(WSAEISCONN);
    if (socket->state == SocketState::Connecting)
        return fail(WSAEALREADY);

    sockaddr_storage address{};
    const socklen_t length = toPosixAddress(*name, address);
    // An unknown family has a record length of 0 and so passes the length check above; it is
    // caught here.
    if (length == 0)
        return fail(WSAEAFNOSUPPORT);
    if (::connect(socket->fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        socket->state = SocketState::Connected;
        // A connect that succeeds at once has no later outcome to wait for, so both events are
        // sent from here, FD_CONNECT before FD_WRITE.
        ReadinessEngine::notify(*socket, FD_CONNECT, 0);
        ReadinessEngine::notify(*socket, FD_WRITE, 0);
        readiness_.update(*socket);
        return 0;
    }
    const int error = errno;
    if (!socket->blocking) {
        if (error == EINPROGRESS) {
            // In this state a second connect fails with WSAEALREADY and a listen with WSAEISCONN.
            socket->state = SocketState::Connecting;
            readiness_.update(*socket);
            return fail(WSAEWOULDBLOCK);
        }
        // A connect refused at once thus returns WSAEWOULDBLOCK, and the refusal travels in the
        // event. The state stays as it was, so a new connect passes the checks above.
        if (isConnectOutcome(error)) {
            // WinSock never fails a non-blocking connect at once with these; the outcome comes as FD_CONNECT.
            ReadinessEngine::notify(*socket, FD_CONNECT, winsockErrorFromErrno(error));
            return fail(WSAEWOULDBLOCK);
        }
        return fail(winsockErrorFromErrno(error));
    }
    // The descriptor is non-blocking in blocking mode too, so EINPROGRESS is the normal start of
    // the wait and any other error is final.
    if (error != EINPROGRESS)
        return fail(winsockErrorFromErrno(error));
    if (!blocking_.waitFor(s, EPOLLOUT, lastError_))
        return SOCKET_ERROR;
    // The wait dispatched messages, so the record is fetched again; it exists, because waitFor
    // succeeds only while the socket is open.
    socket = sockets_.find(s);
    // Becoming writable only says that the connect has ended. SO_ERROR says how: 0 for success,
    // else the errno value of the failure.
    int outcome = 0;
    socklen_t outcomeLength = sizeof outcome;
    ::getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &outcome, &outcomeLength);
    if (outcome != 0)
        return fail(winsockErrorFromErrno(outcome));
    socket->state = SocketState::Connected;
    return 0;
}

int PosixWinSock::send(SOCKET s, const char* buf, int len, int /*flags*/)
{
    SocketRecord* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (socket->sendShut)
        return fail(WSAESHUTDOWN);
    if (!socket->connected())
        return fail(WSAENOTCONN);
    if (len < 0 || (len > 0 && buf == nullptr))
        return fail(WSAEFAULT);

    int sent = 0;
    // A blocking send goes on until all bytes are taken: of 10000 bytes with room for 4096, the
    // next round starts at offset 4096 with 5904 left. A non-blocking one returns 4096. A length
    // of 0 returns 0 without a system call.
    while (sent < len) {
        const long taken = blocking_.retry(
            *socket, EPOLLOUT,
            [&](SocketRecord& target) {
                // MSG_NOSIGNAL turns a send to a closed connection into an EPIPE error; without it
                // SIGPIPE would by default end the process.
                return ::send(target.fd, buf + sent, static_cast<std::size_t>(len - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            },
            lastError_);
        if (taken < 0) {
            socket = sockets_.find(s); // a wait in the call may have ended with the socket closed
            if (lastError_ == WSAEWOULDBLOCK && socket != nullptr && !socket->blocking) {
                socket->writeWanted = true; // FD_WRITE once room comes free
                readiness_.update(*socket);
            }
            return SOCKET_ERROR;
        }
        sent += static_cast<int>(taken);
        // The mode is read again after each round, because a message handled during the wait may
        // have called WSAAsyncSelect and made the socket non-blocking.
        if (!socket->blocking)
            return sent; // non-blocking: a partial send is a result
    }
    return sent;
}

int PosixWinSock::recv(SOCKET s, char* buf, int len, int /*flags*/)
{
    SocketRecord* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (!socket->connected())
        return fail(WSAENOTCONN);
    if (len < 0 || (len > 0 && buf == nullptr))
        return fail(WSAEFAULT);
    socket->readEnabled = true; // every recv call re-enables FD_READ
    // A result of 0, the peer's orderly end of the stream, counts as success in retry and is
    // returned at once.
    const long received = blocking_.retry(
        *socket, EPOLLIN,
        [&](SocketRecord& target) { return ::recv(target.fd, buf, static_cast<std::size_t>(len), MSG_DONTWAIT); },
        lastError_);
    if (received < 0)
        socket = sockets_.find(s); // a wait in the call may have ended with the socket closed
    // Also done after a failed read while the socket is open, so that a recv that found no data
    // still re-enables FD_READ.
    if (socket != nullptr)
        readiness_.reenable(*socket);
    return received < 0 ? SOCKET_ERROR : static_cast<int>(received);
}

int PosixWinSock::getsockname(SOCKET s, SOCKADDR_STORAGE* name, int* namelen)
{
    return queryAddress(s, name, namelen, ::getsockname);
}

int PosixWinSock::getpeername(SOCKET s, SOCKADDR_STORAGE* name, int* namelen)
{
    return queryAddress(s, name, namelen, ::getpeername);
}

// Serves both address calls, which differ only in the system function passed as `query`. A failure
// of that function, such as asking for the peer of an unconnected socket, is reported through
// errno.
int PosixWinSock::queryAddress(SOCKET s, SOCKADDR_STORAGE* name, int* namelen, AddressQuery query)
{
    SocketRecord* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (name == nullptr || namelen == nullptr || *namelen < shortestAddress)
        return fail(WSAEFAULT);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (query(socket->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return failErrno();
    *name = fromPosixAddress(address);
    *namelen = recordLength(*name);
    return 0;
}

int PosixWinSock::ioctlsocket(SOCKET s, long cmd, unsigned long* argp)
{
    SocketRecord* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    // The helper returns its WinSock code without storing it, so fail() records it here;
    // setsockopt works the same way.
    const int error = controlSocket(*socket, cmd, argp);
    return error == 0 ? 0 : fail(error);
}

int PosixWinSock::setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    SocketRecord* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    const int error = setSocketOption(*socket, level, optname, optval, optlen);
    return error == 0 ? 0 : fail(error);
}

int PosixWinSock::shutdown(SOCKET s, int how)
{
    SocketRecord* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (how < 0 || how > SD_BOTH)
        return fail(WSAEINVAL);
    const int posixHow = how == 0 ? SHUT_RD : (how == 1 ? SHUT_WR : SHUT_RDWR);
    if (::shutdown(socket->fd, posixHow) != 0)
        return failErrno();
    // Both 1 and 2 end sending. The flag is set only once the system call has succeeded, and send
    // then fails with WSAESHUTDOWN before it reaches the descriptor.
    if (how != 0)
        socket->sendShut = true;
    return 0;
}

int PosixWinSock::closesocket(SOCKET s)
{
    if (!started())
        return SOCKET_ERROR;
    // The handle needs no lookup first, since close itself tells whether it was known. It precedes
    // the wake so that the woken call finds its record gone.
    if (!sockets_.close(s))
        return fail(WSAENOTSOCK);
    wait_.wake(); // a blocking call on it ends
    return 0;
}
