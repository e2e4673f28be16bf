// WinSock 1.1 over POSIX sockets. Descriptors are always non-blocking underneath;
// a socket in blocking mode waits in a nested, cancellable event loop instead.
// Readiness comes from one epoll set watched by one notifier, so each turn of the event
// loop costs the same however many sockets wait (thousands of idle connections included).
#include "PosixWinSock.h"

#include "MessageWindow.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// Carries WinSock calls out on non-blocking Linux sockets and turns their readiness into posted
// window messages. Handles are keys into one socket table, and the calls share a start-up count, a
// last error and one cancellable wait. A call changes a socket's flags, then updateNotifiers works
// out which epoll events the socket needs. onPollerReady hands the reports to onReadable and
// onWritable, which post the FD_ messages and hold further ones back until the program calls
// again. Calls on a socket fail until WSAStartup has succeeded.
constexpr int SO_REUSEADDR_WS = 0x0004;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOBUFS = 10055;
constexpr int WSANO_DATA = 11004;

// Port and address are copied without swapping bytes: both structures hold them in network byte
// order. Only the family constant is set anew, here and in fromPosix.
sockaddr_in toPosix(const SOCKADDR_IN& address)
{
    sockaddr_in posix{};
    posix.sin_family = AF_INET;
    posix.sin_port = address.sin_port;
    posix.sin_addr.s_addr = address.sin_addr;
    return posix;
}

SOCKADDR_IN fromPosix(const sockaddr_in& posix)
{
    SOCKADDR_IN address;
    address.sin_family = AF_INET_WS;
    address.sin_port = posix.sin_port;
    address.sin_addr = posix.sin_addr.s_addr;
    return address;
}

// Errors with which a non-blocking connect can end; WinSock reports them through FD_CONNECT.
bool isConnectOutcome(int error)
{
    return error == ECONNREFUSED || error == ETIMEDOUT || error == ENETUNREACH || error == EHOSTUNREACH;
}

// Shared by gethostbyname and its worker thread; the mutex guards both fields. done is separate
// from result because an empty result with done set means the host was not found, not that the
// lookup still runs.
struct LookupState
{
    std::mutex mutex;
    bool done = false;
    std::optional<HostAddresses> result;
};

} // namespace

// The WinSock view of one descriptor. connect and listen each refuse the other's state, so a
// socket is either a listener or a connection. The descriptor itself stays non-blocking whatever
// the blocking flag says; the flag only decides whether a call waits or fails with WSAEWOULDBLOCK.
struct PosixWinSock::Socket
{
    Socket(SOCKET ownHandle, int descriptor) : handle(ownHandle), fd(descriptor) {}

    SOCKET handle;
    int fd;
    bool blocking = true;  // WinSock sockets start in blocking mode
    bool listening = false;
    bool connecting = false;
    // Stays true after the peer closes, so that recv can still fetch the remaining data and then
    // return 0.
    bool connected = false;
    bool sendShut = false;

    // Registration of WSAAsyncSelect.
    QPointer<MessageWindow> window;
    UINT msg = 0;
    long events = 0;

    bool readEnabled = true;   // FD_READ / FD_ACCEPT may be posted; re-enabled by recv / accept
    bool writeWanted = false;  // FD_WRITE owed after a send failed with WSAEWOULDBLOCK
    // Set once the close was seen and never cleared, so FD_CLOSE is posted at most once and the
    // socket is no longer watched for reading.
    bool closePosted = false;

    bool polled = false;        // in the epoll set
    std::uint32_t armed = 0;    // epoll events it waits for now; a report disarms it (one-shot)

    // A zero event mask is the mark of an unregistered socket; WSAAsyncSelect with no events
    // withdraws a registration this way.
    bool registered() const { return events != 0; }
};

PosixWinSock::PosixWinSock() : hostLookup_(systemHostLookup) {}

PosixWinSock::~PosixWinSock() { closeAll(); }

// One instance for the whole process, made on the first call, so every caller shares its start-up
// count, handles and last error.
WinSockApi& systemWinSock()
{
    static PosixWinSock winsock;
    return winsock;
}

// Translates errno to the WinSock code, for example EAGAIN to 10035 and both ECONNRESET and EPIPE
// to 10054. An errno without an entry becomes 10022, the same code as EINVAL.
int PosixWinSock::errorFromErrno(int error)
{
    switch (error) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: case EPIPE: return 10054;
    case ENOBUFS: case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    default: return 10022;
    }
}

// Records the error and gives SOCKET_ERROR, so that a caller can do both in its return statement.
int PosixWinSock::fail(int error)
{
    lastError_ = error;
    return SOCKET_ERROR;
}

// Reads errno, so it must directly follow the failed system call; another call in between could
// overwrite the value.
int PosixWinSock::failErrno() { return fail(errorFromErrno(errno)); }

PosixWinSock::Socket* PosixWinSock::find(SOCKET s)
{
    const auto found = sockets_.find(s);
    return found == sockets_.end() ? nullptr : found->second.get();
}

// The entry check of the socket calls: the missing start-up is reported before an unknown handle.
// On nullptr the last error is already set, and the caller only has to return.
PosixWinSock::Socket* PosixWinSock::findOrFail(SOCKET s)
{
    if (startups_ == 0) {
        fail(WSANOTINITIALISED);
        return nullptr;
    }
    Socket* socket = find(s);
    if (socket == nullptr)
        fail(WSAENOTSOCK);
    return socket;
}

// Takes ownership of the descriptor. Handles are counted up instead of reusing descriptor numbers,
// so a late epoll report or message for a closed socket does not hit a newer one. The table holds
// pointers, so a Socket stays in place when entries are added; accept relies on that.
SOCKET PosixWinSock::adopt(int fd)
{
    const SOCKET handle = nextHandle_++;
    sockets_.emplace(handle, std::make_unique<Socket>(handle, fd));
    return handle;
}

// The notifier goes before the epoll descriptor it watches is closed. With poller_ back at -1,
// startPoller builds a new set when sockets are used again after another WSAStartup.
void PosixWinSock::closeAll()
{
    for (auto& [handle, socket] : sockets_)
        ::close(socket->fd);
    sockets_.clear();
    pollerNotifier_.reset();
    if (poller_ >= 0)
        ::close(poller_);
    poller_ = -1;
}

// ---- start-up, blocking calls, registration ----

int PosixWinSock::WSAStartup(WORD versionRequested, WSADATA* data)
{
    const int major = versionRequested & 0xFF;
    const int minor = (versionRequested >> 8) & 0xFF;
    // The low byte is the major version and the high byte the minor. A request of 0x0001 (1.0) is
    // refused, while 0x0101 (1.1) and 0x0002 (2.0) are accepted and both are answered with 1.1.
    if (major < 1 || (major == 1 && minor < 1)) {
        lastError_ = WSAVERNOTSUPPORTED;
        return WSAVERNOTSUPPORTED;
    }
    if (data != nullptr) {
        data->wVersion = MAKEWORD(1, 1);
        data->wHighVersion = MAKEWORD(1, 1);
        data->szDescription = "WinSock 1.1 over POSIX sockets";
        data->szSystemStatus = "Running";
    }
    // Start-ups are counted, and each needs its own WSACleanup; after two start-ups the first
    // cleanup leaves the sockets open.
    ++startups_;
    return 0;
}

int PosixWinSock::WSACleanup()
{
    if (startups_ == 0)
        return fail(WSANOTINITIALISED);
    if (--startups_ == 0)
        closeAll();  // as WinSock: the last cleanup closes every socket still open
    return 0;
}

int PosixWinSock::WSACancelBlockingCall()
{
    if (!wait_.running())
        return fail(WSAEINVAL);
    // Only ends the nested loop. The blocked call itself then returns with WSAEINTR, after control
    // is back in waitFor or gethostbyname.
    wait_.cancel();
    return 0;
}

// Replaces the socket's earlier registration and makes it non-blocking. Zero events withdraw the
// registration, but the socket stays non-blocking until ioctlsocket changes it.
int PosixWinSock::WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long events)
{
    Socket* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    socket->window = events != 0 ? window : nullptr;
    socket->msg = msg;
    socket->events = events;
    socket->blocking = false;
    // A new registration starts with reading enabled, so data that is already waiting is reported
    // to the new window too.
    socket->readEnabled = true;
    updateNotifiers(*socket);
    return 0;
}

// Waits until the socket is ready, with other messages dispatched meanwhile. On false the last
// error is set and the caller returns at once. On true the caller must repeat its system call or
// fetch the socket's error, since poll also counts an error or a hang-up as ready.
bool PosixWinSock::waitFor(SOCKET s, short pollEvents)
{
    if (wait_.running()) {
        fail(WSAEINPROGRESS);  // WinSock 1.1 allows one blocking call per thread
        return false;
    }
    bool closed = false;
    const bool completed = wait_.run([&] {
        // Looked up by handle on every check, because a message handled during the wait may close
        // the socket and free its entry.
        const Socket* socket = find(s);
        if (socket == nullptr) {
            closed = true;
            return true;
        }
        // The timeout of 0 makes this a mere look; the pause between two looks comes from the
        // nested event loop.
        pollfd entry{socket->fd, pollEvents, 0};
        return ::poll(&entry, 1, 0) > 0;
    });
    if (!completed || closed) {
        fail(WSAEINTR);
        return false;
    }
    return true;
}

// ---- notification rules ----

void PosixWinSock::notify(const Socket& socket, long event, int error)
{
    // Events the program did not ask for are dropped here, so callers may report without checking
    // the mask. The window pointer becomes null when the window is destroyed, which silences its
    // sockets.
    if ((socket.events & event) != 0 && socket.window != nullptr)
        PostMessage(socket.window.data(), socket.msg, static_cast<WPARAM>(socket.handle), WSAMAKESELECTREPLY(static_cast<int>(event), error));
}

// Works out the epoll events from the socket's flags and passes them to watch. Call it after any
// change to those flags, or a notification may never come. Without a registration or a living
// window nothing is watched.
void PosixWinSock::updateNotifiers(Socket& socket)
{
    std::uint32_t wanted = 0;
    if (socket.registered() && socket.window != nullptr) {
        // A listener is readable when a connection waits, a connected socket when data or a close
        // does. FD_CLOSE alone is reason enough to watch for reading, because the close shows up
        // only there.
        const bool wantRead = socket.listening
            ? (socket.events & FD_ACCEPT) != 0 && socket.readEnabled
            : socket.connected && !socket.closePosted && socket.readEnabled && (socket.events & (FD_READ | FD_CLOSE)) != 0;
        // A pending connect is watched whether or not FD_CONNECT was asked for, since onWritable
        // also sets the connected flag. Otherwise writability matters only after a failed send; an
        // idle socket is nearly always writable and would report at once.
        const bool wantWrite = socket.connecting || (socket.connected && socket.writeWanted);
        wanted = (wantRead ? EPOLLIN : 0u) | (wantWrite ? EPOLLOUT : 0u);
    }
    watch(socket, wanted);
}

void PosixWinSock::watch(Socket& socket, std::uint32_t wanted)
{
    // An unchanged wish costs no system call. This holds because onPollerReady sets armed to 0 for
    // each report, in step with what the kernel does for a one-shot entry.
    if (wanted == socket.armed || !startPoller())
        return;
    // One-shot: a report disarms the socket until it is armed again, which matches the
    // notifications (each posted once until re-enabled) and saves a call per report.
    epoll_event entry{};
    // EPOLLRDHUP is asked for along with reading so that a report tells plain data from data
    // followed by a close; onPollerReady uses it to save the peek.
    entry.events = wanted | EPOLLONESHOT | ((wanted & EPOLLIN) != 0 ? EPOLLRDHUP : 0u);
    // The handle is stored, not a pointer, so a report for a socket closed in the meantime is
    // found to be stale.
    entry.data.u64 = static_cast<std::uint32_t>(socket.handle);
    if (::epoll_ctl(poller_, socket.polled ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket.fd, &entry) == 0) {
        socket.polled = true;
        socket.armed = wanted;
    }
}

// The epoll set is made on first need. Its descriptor turns readable as soon as a socket in it has
// something to report, so one Qt notifier serves them all.
bool PosixWinSock::startPoller()
{
    if (poller_ >= 0)
        return true;
    poller_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller_ < 0)
        return false;
    pollerNotifier_ = std::make_unique<QSocketNotifier>(poller_, QSocketNotifier::Read);
    QObject::connect(pollerNotifier_.get(), &QSocketNotifier::activated, [this] { onPollerReady(); });
    return true;
}

void PosixWinSock::onPollerReady()
{
    // Takes up to 256 reports without waiting. If more are ready, the epoll descriptor stays
    // readable and the notifier fires again, so other events get their turn in between. A failed
    // call gives -1 and the loop is skipped.
    std::array<epoll_event, 256> ready{};
    const int count = ::epoll_wait(poller_, ready.data(), static_cast<int>(ready.size()), 0);
    for (int i = 0; i < count; ++i) {
        const epoll_event& entry = ready[static_cast<std::size_t>(i)];
        const auto handle = static_cast<SOCKET>(static_cast<std::uint32_t>(entry.data.u64));
        Socket* socket = find(handle);
        if (socket == nullptr)
            continue;  // closed since
        const std::uint32_t armed = std::exchange(socket->armed, 0u);  // the report disarmed it
        // epoll reports errors and hang-ups even when they were not asked for. They count for
        // whichever direction was armed, so that onReadable or onWritable finds the actual error.
        const bool failed = (entry.events & (EPOLLERR | EPOLLHUP)) != 0;
        if ((armed & EPOLLIN) != 0 && ((entry.events & EPOLLIN) != 0 || failed)) {
            // Readable with no close or error in sight: data is waiting, no need to look.
            const bool dataWaiting = (entry.events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) == 0;
            onReadable(handle, dataWaiting);
        }
        // Looked up again after each handler, so that no pointer is kept across a call.
        socket = find(handle);
        if (socket != nullptr && (armed & EPOLLOUT) != 0 && ((entry.events & EPOLLOUT) != 0 || failed))
            onWritable(handle);
        socket = find(handle);
        if (socket != nullptr)
            updateNotifiers(*socket);  // arms again whatever is still wanted
    }
}

// Posts at most one of FD_ACCEPT, FD_READ or FD_CLOSE for each report. Reading then stays off
// until the program calls accept or recv, so a slow program does not find its queue filled with
// repeats.
void PosixWinSock::onReadable(SOCKET s, bool dataWaiting)
{
    Socket* socket = find(s);
    if (socket == nullptr)
        return;
    if (socket->listening) {
        socket->readEnabled = false;  // until accept is called
        notify(*socket, FD_ACCEPT, 0);
        updateNotifiers(*socket);
        return;
    }
    char byte = 0;
    // The peek leaves the byte in the socket. It gives a positive count for data, 0 for an orderly
    // close and -1 for an error; EAGAIN means a false alarm, and the socket is simply armed again.
    const ssize_t peeked = dataWaiting ? 1 : ::recv(socket->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        // Data first: FD_CLOSE only once everything before the close was received.
        socket->readEnabled = false;  // until recv is called
        notify(*socket, FD_READ, 0);
    } else if (peeked == 0) {
        socket->closePosted = true;
        notify(*socket, FD_CLOSE, 0);
    } else if (errno != EAGAIN) {
        socket->closePosted = true;
        notify(*socket, FD_CLOSE, errorFromErrno(errno));
    }
    updateNotifiers(*socket);
}

// Ends a pending connect, or reports room after a send that would have blocked. Both are one-time
// notices, so the flag is cleared before posting.
void PosixWinSock::onWritable(SOCKET s)
{
    Socket* socket = find(s);
    if (socket == nullptr)
        return;
    if (socket->connecting) {
        // A failed connect makes the socket writable as well; only SO_ERROR tells success (0) from
        // failure.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &error, &length);
        socket->connecting = false;
        if (error == 0) {
            socket->connected = true;
            // FD_CONNECT is posted before FD_WRITE, so the program learns of the connection before
            // it is told to send.
            notify(*socket, FD_CONNECT, 0);
            notify(*socket, FD_WRITE, 0);
        } else {
            notify(*socket, FD_CONNECT, errorFromErrno(error));
        }
    } else if (socket->writeWanted) {
        socket->writeWanted = false;
        notify(*socket, FD_WRITE, 0);
    }
    updateNotifiers(*socket);
}

// ---- databases ----

std::optional<SERVENT> PosixWinSock::getservbyname(const std::string& name, const std::string& proto)
{
    if (startups_ == 0) {
        fail(WSANOTINITIALISED);
        return std::nullopt;
    }
    servent entry{};
    servent* result = nullptr;
    std::array<char, 4096> buffer{};
    // A name that is not in the database gives return code 0 with a null result, so both are
    // checked. An empty name is refused without a search.
    if (name.empty() || ::getservbyname_r(name.c_str(), proto.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
        fail(WSANO_DATA);
        return std::nullopt;
    }
    // The port is passed on in network byte order, ready to be stored in an address without htons.
    return SERVENT{entry.s_name, static_cast<std::uint16_t>(entry.s_port), entry.s_proto};
}

std::optional<PROTOENT> PosixWinSock::getprotobyname(const std::string& name)
{
    if (startups_ == 0) {
        fail(WSANOTINITIALISED);
        return std::nullopt;
    }
    protoent entry{};
    protoent* result = nullptr;
    std::array<char, 4096> buffer{};
    if (::getprotobyname_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
        fail(WSANO_DATA);
        return std::nullopt;
    }
    return PROTOENT{entry.p_name, entry.p_proto};
}

// Blocks the caller but not its messages. It uses the same wait as the socket calls, so a lookup
// and a blocking socket call cannot overlap, and WSACancelBlockingCall ends either.
std::optional<HOSTENT> PosixWinSock::gethostbyname(const std::string& name)
{
    if (startups_ == 0) {
        fail(WSANOTINITIALISED);
        return std::nullopt;
    }
    if (wait_.running()) {
        fail(WSAEINPROGRESS);
        return std::nullopt;
    }
    // The lookup runs on a worker thread while this thread keeps dispatching; a
    // cancelled lookup is abandoned and its worker finishes on its own.
    auto state = std::make_shared<LookupState>();
    try {
        // The worker gets its own copies of the lookup and the name, and a share of the state. It
        // can thus finish after this call has returned, and touches nothing of this object.
        std::thread([state, lookup = hostLookup_, name] {
            auto result = lookup(name);
            // Locked only after the lookup: the waiting thread takes the same mutex at each check
            // and would otherwise freeze for the whole lookup.
            const std::lock_guard lock(state->mutex);
            state->result = std::move(result);
            state->done = true;
        }).detach();
    } catch (const std::system_error&) {
        // The system could not start another thread.
        fail(WSAENOBUFS);
        return std::nullopt;
    }
    const bool completed = wait_.run([&] {
        const std::lock_guard lock(state->mutex);
        return state->done;
    });
    if (!completed) {
        fail(WSAEINTR);
        return std::nullopt;
    }
    const std::lock_guard lock(state->mutex);
    if (!state->result) {
        fail(WSAHOST_NOT_FOUND);
        return std::nullopt;
    }
    return HOSTENT{state->result->name, state->result->addresses};
}

// Needs no start-up and sets no error. The result is in network byte order; text that is no
// address gives INADDR_NONE, the same value as for 255.255.255.255.
std::uint32_t PosixWinSock::inet_addr(const std::string& text)
{
    return ::inet_addr(text.c_str());
}

// ---- sockets ----

SOCKET PosixWinSock::socket(int af, int type, int protocol)
{
    if (startups_ == 0)
        return fail(WSANOTINITIALISED);
    if (af != AF_INET_WS)
        return fail(WSAEAFNOSUPPORT);
    if (type != SOCK_STREAM_WS)
        return fail(WSAESOCKTNOSUPPORT);
    // Non-blocking from the start, although the new Socket is in blocking mode: waitFor does the
    // waiting, so the event loop keeps running. Close-on-exec keeps the descriptor out of programs
    // started from here.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return failErrno();
    return adopt(fd);
}

int PosixWinSock::bind(SOCKET s, const SOCKADDR_IN* name, int namelen)
{
    Socket* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (name == nullptr || namelen < static_cast<int>(sizeof(SOCKADDR_IN)))
        return fail(WSAEFAULT);
    if (name->sin_family != AF_INET_WS)
        return fail(WSAEAFNOSUPPORT);
    // As on Windows, a port held only by connections in TIME_WAIT can be bound again.
    const int on = 1;
    ::setsockopt(socket->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = toPosix(*name);
    if (::bind(socket->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return failErrno();
    return 0;
}

int PosixWinSock::listen(SOCKET s, int backlog)
{
    Socket* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (socket->connected || socket->connecting)
        return fail(WSAEISCONN);
    if (::listen(socket->fd, backlog) != 0)
        return failErrno();
    // Set only after success. From here on readability means a waiting connection, so a
    // registration made before listen takes effect with the next line.
    socket->listening = true;
    updateNotifiers(*socket);
    return 0;
}

SOCKET PosixWinSock::accept(SOCKET s, SOCKADDR_IN* addr, int* addrlen)
{
    Socket* listener = findOrFail(s);
    if (listener == nullptr)
        return INVALID_SOCKET;
    if (!listener->listening)
        return fail(WSAEINVAL);
    if (addrlen != nullptr && *addrlen < static_cast<int>(sizeof(SOCKADDR_IN)))
        return fail(WSAEFAULT);
    // Done before the connection is taken and even if none is there. When further connections
    // wait, the listener is reported again and the next FD_ACCEPT follows.
    listener->readEnabled = true;  // every accept call re-enables FD_ACCEPT
    updateNotifiers(*listener);

    sockaddr_in peer{};
    int fd = -1;
    for (;;) {
        socklen_t length = sizeof peer;
        fd = ::accept4(listener->fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            break;
        // An interrupted call, or a peer that gave up while queued, is no result for the caller;
        // the next connection is tried.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN || !listener->blocking)
            return failErrno();
        if (!waitFor(s, POLLIN))
            return INVALID_SOCKET;
        listener = find(s);
    }

    const SOCKET handle = adopt(fd);
    Socket& accepted = *find(handle);
    // An accepted socket is connected from birth, so it gets no FD_CONNECT; the FD_WRITE below is
    // its first leave to send. It also takes over the listener's blocking mode.
    accepted.connected = true;
    accepted.blocking = listener->blocking;
    if (listener->registered()) {
        // The new socket carries the listening socket's registration.
        accepted.window = listener->window;
        accepted.msg = listener->msg;
        accepted.events = listener->events;
        notify(accepted, FD_WRITE, 0);
        updateNotifiers(accepted);
    }
    if (addr != nullptr) {
        *addr = fromPosix(peer);
        if (addrlen != nullptr)
            *addrlen = sizeof(SOCKADDR_IN);
    }
    return handle;
}

// A non-blocking socket returns WSAEWOULDBLOCK and gets the outcome later as FD_CONNECT. A
// blocking one waits here and returns the outcome itself, without posting anything.
int PosixWinSock::connect(SOCKET s, const SOCKADDR_IN* name, int namelen)
{
    Socket* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (name == nullptr || namelen < static_cast<int>(sizeof(SOCKADDR_IN)))
        return fail(WSAEFAULT);
    if (socket->connected || socket->listening)
        return fail(WSAEISCONN);
    if (socket->connecting)
        return fail(WSAEALREADY);

    const sockaddr_in address = toPosix(*name);
    // The connection may be made at once. The same two messages are then posted as in onWritable,
    // so a registered program sees one sequence in both cases.
    if (::connect(socket->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        socket->connected = true;
        notify(*socket, FD_CONNECT, 0);
        notify(*socket, FD_WRITE, 0);
        updateNotifiers(*socket);
        return 0;
    }
    // Saved at once, as later calls may change errno.
    const int error = errno;
    if (!socket->blocking) {
        if (error == EINPROGRESS) {
            socket->connecting = true;
            updateNotifiers(*socket);
            return fail(WSAEWOULDBLOCK);
        }
        // For example, ECONNREFUSED at this point is posted as FD_CONNECT with error 10061, and
        // connect itself still answers WSAEWOULDBLOCK. Other errors are returned directly.
        if (isConnectOutcome(error)) {
            // WinSock never fails a non-blocking connect at once with these; the outcome comes as FD_CONNECT.
            notify(*socket, FD_CONNECT, errorFromErrno(error));
            return fail(WSAEWOULDBLOCK);
        }
        return fail(errorFromErrno(error));
    }
    if (error != EINPROGRESS)
        return fail(errorFromErrno(error));
    if (!waitFor(s, POLLOUT))
        return SOCKET_ERROR;
    socket = find(s);
    // Being writable only says that the attempt has ended; SO_ERROR holds how it ended.
    int outcome = 0;
    socklen_t length = sizeof outcome;
    ::getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &outcome, &length);
    if (outcome != 0)
        return fail(errorFromErrno(outcome));
    socket->connected = true;
    return 0;
}

// In blocking mode it returns only when all bytes are handed over or an error occurs; in
// non-blocking mode one successful system call ends it. A length of 0 returns 0 without a system
// call.
int PosixWinSock::send(SOCKET s, const char* buf, int len, int /*flags*/)
{
    Socket* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (socket->sendShut)
        return fail(WSAESHUTDOWN);
    if (!socket->connected)
        return fail(WSAENOTCONN);
    if (len < 0 || (len > 0 && buf == nullptr))
        return fail(WSAEFAULT);

    int sent = 0;
    while (sent < len) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it,
        // SIGPIPE would by default end the process. If 6000 of 10000 bytes are taken, a blocking
        // socket goes on with the remaining 4000 from buf + 6000.
        const ssize_t taken = ::send(socket->fd, buf + sent, static_cast<std::size_t>(len - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (taken >= 0) {
            sent += static_cast<int>(taken);
            if (!socket->blocking)
                return sent;  // non-blocking: a partial send is a result
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return failErrno();
        if (!socket->blocking) {
            socket->writeWanted = true;  // FD_WRITE once room comes free
            updateNotifiers(*socket);
            return fail(WSAEWOULDBLOCK);
        }
        if (!waitFor(s, POLLOUT))
            return SOCKET_ERROR;
        // The wait let other code run, so the pointer is fetched anew.
        socket = find(s);
    }
    return sent;
}

// Returns what is there, up to len bytes, and waits only in blocking mode when nothing is. A
// result of 0 for a non-zero len means that the peer has closed.
int PosixWinSock::recv(SOCKET s, char* buf, int len, int /*flags*/)
{
    Socket* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (!socket->connected)
        return fail(WSAENOTCONN);
    if (len < 0 || (len > 0 && buf == nullptr))
        return fail(WSAEFAULT);
    socket->readEnabled = true;  // every recv call re-enables FD_READ
    for (;;) {
        const ssize_t received = ::recv(socket->fd, buf, static_cast<std::size_t>(len), MSG_DONTWAIT);
        if (received >= 0) {
            // Arms the socket only after the read. Data left over raises another FD_READ, and when
            // everything is read, a close can come through as FD_CLOSE.
            updateNotifiers(*socket);
            return static_cast<int>(received);
        }
        if (errno == EINTR)
            continue;
        // Kept in a variable because updateNotifiers makes system calls that may overwrite errno.
        const int error = errno;
        if (error != EAGAIN || !socket->blocking) {
            updateNotifiers(*socket);
            return fail(errorFromErrno(error));
        }
        if (!waitFor(s, POLLIN))
            return SOCKET_ERROR;
        socket = find(s);
    }
}

int PosixWinSock::getsockname(SOCKET s, SOCKADDR_IN* name, int* namelen)
{
    return queryAddress(s, name, namelen, ::getsockname);
}

int PosixWinSock::getpeername(SOCKET s, SOCKADDR_IN* name, int* namelen)
{
    return queryAddress(s, name, namelen, ::getpeername);
}

// The common part of getsockname and getpeername, which differ only in the system function passed
// as query. The caller's size is checked first, and name and namelen are written only on success.
int PosixWinSock::queryAddress(SOCKET s, SOCKADDR_IN* name, int* namelen, AddressQuery query)
{
    Socket* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (name == nullptr || namelen == nullptr || *namelen < static_cast<int>(sizeof(SOCKADDR_IN)))
        return fail(WSAEFAULT);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (query(socket->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return failErrno();
    *name = fromPosix(address);
    *namelen = sizeof(SOCKADDR_IN);
    return 0;
}

int PosixWinSock::ioctlsocket(SOCKET s, long cmd, unsigned long* argp)
{
    Socket* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (argp == nullptr)
        return fail(WSAEFAULT);
    if (cmd == FIONBIO_WS) {
        if (*argp == 0 && socket->registered())
            return fail(WSAEINVAL);  // as WinSock: a registered socket cannot be made blocking
        // Only the flag changes. The descriptor is non-blocking in either mode, so no system call
        // is needed.
        socket->blocking = *argp == 0;
        return 0;
    }
    if (cmd == FIONREAD_WS) {
        // FIONREAD fills an int, so it is read into one and widened afterwards; the caller's
        // variable may be larger.
        int waiting = 0;
        if (::ioctl(socket->fd, FIONREAD, &waiting) != 0)
            return failErrno();
        *argp = static_cast<unsigned long>(waiting);
        return 0;
    }
    return fail(WSAEINVAL);
}

int PosixWinSock::setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    Socket* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (level != SOL_SOCKET_WS)
        return fail(WSAENOPROTOOPT);
    if (optname == SO_LINGER_WS) {
        if (optval == nullptr || optlen < static_cast<int>(sizeof(LINGER)))
            return fail(WSAEFAULT);
        LINGER record;
        // Copied bytewise because optval is a plain char pointer and need not be aligned for the
        // structure.
        std::memcpy(&record, optval, sizeof record);
        // Rebuilt field by field, as the two structures may differ in layout; any non-zero l_onoff
        // becomes 1.
        const linger posix{record.l_onoff != 0 ? 1 : 0, record.l_linger};
        if (::setsockopt(socket->fd, SOL_SOCKET, SO_LINGER, &posix, sizeof posix) != 0)
            return failErrno();
        return 0;
    }
    if (optname == SO_REUSEADDR_WS) {
        if (optval == nullptr || optlen < static_cast<int>(sizeof(int)))
            return fail(WSAEFAULT);
        int value = 0;
        std::memcpy(&value, optval, sizeof value);
        const int on = value != 0 ? 1 : 0;
        if (::setsockopt(socket->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
            return failErrno();
        return 0;
    }
    return fail(WSAENOPROTOOPT);
}

int PosixWinSock::shutdown(SOCKET s, int how)
{
    Socket* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    if (how < 0 || how > SD_BOTH)
        return fail(WSAEINVAL);
    // 0 ends receiving, 1 ends sending, and what remains up to SD_BOTH ends both.
    const int posixHow = how == 0 ? SHUT_RD : (how == 1 ? SHUT_WR : SHUT_RDWR);
    if (::shutdown(socket->fd, posixHow) != 0)
        return failErrno();
    // Remembered only after the system call succeeded; send then answers WSAESHUTDOWN without
    // trying.
    if (how != 0)
        socket->sendShut = true;
    return 0;
}

// May be called from a message handled while another call waits on the same socket. That call no
// longer finds the handle and fails with WSAEINTR.
int PosixWinSock::closesocket(SOCKET s)
{
    Socket* socket = findOrFail(s);
    if (socket == nullptr)
        return SOCKET_ERROR;
    // Closing the descriptor also takes it out of the epoll set (it is never duplicated).
    ::close(socket->fd);
    sockets_.erase(s);
    return 0;
}
