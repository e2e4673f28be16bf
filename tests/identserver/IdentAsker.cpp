// IdentAsker over POSIX sockets, pumping Qt's event loop while it waits.
#include "IdentAsker.h"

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
    if (fd_ >= 0)
        ::close(fd_);
}

bool IdentAsker::startConnect(std::uint16_t port, const char* source)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (source != nullptr) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
            return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return result == 0 || errno == EINPROGRESS;
}

bool IdentAsker::connected()
{
    pollfd entry{fd_, POLLOUT, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    // Established exactly when the socket has a peer (a refused connect has none).
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

bool IdentAsker::connectTo(std::uint16_t port, const char* source)
{
    if (!startConnect(port, source))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        if (connected())
            return true;
        pollfd state{fd_, POLLOUT, 0};
        if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP)) != 0)
            return false; // refused
        QCoreApplication::processEvents();
        pollfd entry{fd_, POLLOUT, 0};
        ::poll(&entry, 1, 1);
    }
    return false;
}

std::uint16_t IdentAsker::localPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool IdentAsker::send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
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
    const linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd_);
    fd_ = -1;
}

IdentAsker::End IdentAsker::poll()
{
    if (end_ != End::Open || fd_ < 0)
        return end_;
    std::array<char, 4096> buffer{};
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
    while (poll() == End::Open && clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents();
        pollfd entry{fd_, POLLIN, 0};
        ::poll(&entry, 1, 1);
    }
    return end_;
}
