// The loopback test client on plain POSIX sockets, pumping Qt's event loop where it waits for the code under test.
#include "tests/support/LoopbackClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

// Connects a non-blocking socket, then sends and reads on it while keeping the error and the end
// state it has seen. startConnect only begins the connection; the constructor waits for it in a
// plain poll, whereas connectTo and awaitEnd alternate short polls with Qt events, so code under
// test on the same thread can make progress. Received bytes pile up in one string, which stays
// readable after the connection ends.
constexpr int waitMs = 5000;

// The address of `text` (IPv4 or IPv6) and `port`; its length, 0 when the text is neither.
socklen_t addressOf(const char* text, std::uint16_t port, sockaddr_storage& address)
{
    address = {};
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
    // IPv4 is tried first; text such as "::1" is refused here and falls through to the IPv6
    // attempt.
    if (::inet_pton(AF_INET, text, &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        return sizeof(sockaddr_in);
    }
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET6, text, &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        return sizeof(sockaddr_in6);
    }
    return 0;
}

// The pending error of a socket whose connect has ended (0: none).
int socketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    // Reading SO_ERROR also clears it, so a second call for the same failure would give 0; callers
    // must keep the value.
    return error;
}

} // namespace

LoopbackClient::LoopbackClient(std::uint16_t port)
{
    if (!startConnect(port))
        return;
    pollfd entry{fd_, POLLOUT, 0};
    if (::poll(&entry, 1, waitMs) <= 0) {
        connectError_ = ETIMEDOUT;
        return;
    }
    connectError_ = socketError(fd_);
    // Called for its effect on connected_; the outcome is read later through connected() or
    // connectError().
    connected();
}

LoopbackClient::~LoopbackClient()
{
    close();
}

bool LoopbackClient::startConnect(std::uint16_t port, const char* source, const char* target)
{
    sockaddr_storage address{};
    const socklen_t length = addressOf(target, port, address);
    if (length == 0)
        return false;
    fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        connectError_ = errno;
        return false;
    }
    if (source != nullptr) {
        sockaddr_storage from{};
        const socklen_t fromLength = addressOf(source, 0, from);
        // Port 0 in the source address lets the system choose a free local port.
        if (fromLength == 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), fromLength) != 0)
            return false;
    }
    // A non-blocking connect normally reports EINPROGRESS, which counts as started; the outcome
    // has to be polled for afterwards.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EINPROGRESS)
        return true;
    connectError_ = errno;
    return false;
}

// Success is tested before the error flags in each round, and the 1 ms poll at the end keeps the
// loop from spinning while events are dispatched.
bool LoopbackClient::connectTo(std::uint16_t port, const char* source, const char* target)
{
    if (!startConnect(port, source, target))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs) {
        if (connected())
            return true;
        pollfd state{fd_, POLLOUT, 0};
        if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP)) != 0) {
            connectError_ = socketError(fd_);
            return false; // refused
        }
        QCoreApplication::processEvents();
        pollfd entry{fd_, POLLOUT, 0};
        ::poll(&entry, 1, 1);
    }
    return false;
}

// Once true the answer is kept, even after close() has given up the descriptor.
bool LoopbackClient::connected()
{
    if (connected_ || fd_ < 0)
        return connected_;
    pollfd entry{fd_, POLLOUT, 0};
    // A connect still under way is not writable, so nothing is decided until the socket reports
    // something.
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    // Established exactly when the socket has a peer (a refused connect has none).
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    connected_ = ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
    return connected_;
}

std::uint16_t LoopbackClient::localPort() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    // The port sits at the same place in both families' records.
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

bool LoopbackClient::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a broken connection into an error return instead of a
        // SIGPIPE that would end the test process.
        const ssize_t taken = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (taken < 0 && errno == EINTR)
            continue;
        if (taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entry{fd_, POLLOUT, 0};
            if (::poll(&entry, 1, waitMs) > 0)
                continue;
            return false;
        }
        if (taken <= 0)
            return false;
        // The kernel may take only part: if 60000 of 100000 bytes are taken, the next round offers
        // the remaining 40000.
        bytes.remove_prefix(static_cast<std::size_t>(taken));
    }
    return true;
}

const std::string& LoopbackClient::received()
{
    poll();
    return received_;
}

// Reads until the socket has nothing more, so one call can gather several chunks. The end state is
// final: once it is Closed or Reset, later calls return it without touching the socket. Inside the
// class the system call needs its leading ::, because this method hides it.
LoopbackClient::End LoopbackClient::poll()
{
    std::array<char, 65536> buffer{};
    while (fd_ >= 0 && end_ == End::Open) {
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            received_.append(buffer.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN))
            break; // nothing more yet (or the connect is still under way)
        if (got == 0)
            // A reset that came after the other end's FIN still leaves its mark in the socket's error.
            end_ = socketError(fd_) == 0 ? End::Closed : End::Reset;
        else
            end_ = errno == ECONNRESET || errno == EPIPE ? End::Reset : End::Closed;
    }
    return end_;
}

LoopbackClient::End LoopbackClient::awaitEnd(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    // The poll comes first, so even a limit of 0 milliseconds reads once what has already arrived.
    while (poll() == End::Open && clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents();
        pollfd entry{fd_, POLLIN, 0};
        ::poll(&entry, 1, 1);
    }
    return end_;
}

void LoopbackClient::halfClose()
{
    ::shutdown(fd_, SHUT_WR);
}

void LoopbackClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Marks the descriptor as given up, so a second close or the destructor does not close a
    // number that may since belong to another file.
    fd_ = -1;
}

void LoopbackClient::reset()
{
    if (fd_ < 0)
        return;
    // Has to be set before the close, which is when the system chooses between a FIN and a reset.
    const linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close();
}
