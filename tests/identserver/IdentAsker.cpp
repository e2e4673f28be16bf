// IdentAsker over POSIX sockets, pumping Qt's event loop while it waits.
#include "tests/identserver/IdentAsker.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

IdentAsker::~IdentAsker()
{
    // `fd_` is -1 before a connect and again after reset(), and then there is nothing to close.
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// The address of `text` (IPv4 or IPv6) and `port`; its length, 0 when the text is neither.
socklen_t addressOf(const char* text, std::uint16_t port, sockaddr_storage& address)
{
    // Zeroing also clears the IPv6 flow and scope fields, which are not set below, and the port
    // and family until the text has been recognised.
    address = {};
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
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

} // namespace

bool IdentAsker::startConnect(std::uint16_t port, const char* source, const char* target)
{
    sockaddr_storage address{};
    const socklen_t length = addressOf(target, port, address);
    if (length == 0)
        return false;
    // The family comes from the target's text, so an IPv6 target gets an IPv6 socket. From here on
    // the socket belongs to this object, and the destructor closes it even when a later step
    // fails.
    fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (source != nullptr) {
        // Port 0 fixes the source address alone and leaves the port to the kernel; localPort()
        // tells which it became.
        sockaddr_storage from{};
        const socklen_t fromLength = addressOf(source, 0, from);
        if (fromLength == 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), fromLength) != 0)
            return false;
    }
    const int result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length);
    // A non-blocking connect normally reports EINPROGRESS: the handshake goes on in the kernel,
    // and connected() tells when it is done.
    return result == 0 || errno == EINPROGRESS;
}

bool IdentAsker::connected()
{
    pollfd entry{fd_, POLLOUT, 0};
    // The zero timeout makes this a check, not a wait. A socket becomes writable when its connect
    // fails as well as when it succeeds, so this alone does not settle the answer.
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    // Established exactly when the socket has a peer (a refused connect has none).
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

bool IdentAsker::connectTo(std::uint16_t port, const char* source, const char* target)
{
    if (!startConnect(port, source, target))
        return false;
    QElapsedTimer clock;
    clock.start();
    // Each round checks, lets Qt deliver events so that a server in this same thread can work,
    // then waits up to 1 ms to spare the processor.
    while (clock.elapsed() < 5000) {
        if (connected())
            return true;
        // An error or hang-up on a socket without a peer is a failed connect; noticing it here
        // ends the wait at once instead of after the full 5 s.
        pollfd state{fd_, POLLOUT, 0};
        if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP)) != 0)
            return false; // refused
        QCoreApplication::processEvents();
        pollfd entry{fd_, POLLOUT, 0};
        ::poll(&entry, 1, 1);
    }
    return false;
}

// Needs the socket still open. After reset() the query fails, the record stays zeroed and the
// result is 0, so a test that resets must take the port first.
std::uint16_t IdentAsker::localPort() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The port sits at the same place in both families' records.
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

bool IdentAsker::send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default
        // SIGPIPE would end the whole test program. A call may take part of the bytes, hence the
        // loop, and a full send buffer counts as failure because the socket does not block.
        const ssize_t taken = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (taken < 0)
            return false;
        sent += static_cast<std::size_t>(taken);
    }
    return true;
}

void IdentAsker::halfClose()
{
    ::shutdown(fd_, SHUT_WR);
}

void IdentAsker::reset()
{
    // Lingering switched on with a time of zero makes close() drop the connection with a reset
    // instead of the usual FIN.
    const linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd_);
    // The kernel may hand the same number out again, so the destructor must not close it a second
    // time.
    fd_ = -1;
}

IdentAsker::End IdentAsker::poll()
{
    // The first end seen is kept: later calls return it without touching the socket.
    if (end_ != End::Open || fd_ < 0)
        return end_;
    std::array<char, 4096> buffer{};
    // Reads until the socket has no more for now, so bytes that came ahead of the close are in
    // `received_` before the end is reported. When recv would block, neither branch below sets
    // `end_` and Open is returned.
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            received_.append(buffer.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) {
            // A reset that came after the server's FIN still leaves its mark in the socket's error.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
            end_ = error == 0 ? End::Closed : End::Reset;
        } else if (errno == ECONNRESET || errno == EPIPE)
            end_ = End::Reset;
        return end_;
    }
}

IdentAsker::End IdentAsker::awaitEnd(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    // poll() runs before the time is looked at, so what has already arrived is read even with a
    // limit of 0. A result of Open means the time ran out.
    while (poll() == End::Open && clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents();
        pollfd entry{fd_, POLLIN, 0};
        ::poll(&entry, 1, 1);
    }
    return end_;
}
