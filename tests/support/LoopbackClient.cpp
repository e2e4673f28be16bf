// The loopback test client on plain POSIX sockets.
#include "tests/support/LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

LoopbackClient::LoopbackClient(std::uint16_t port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        connectError_ = errno;
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected_)
        connectError_ = errno;
}

LoopbackClient::~LoopbackClient()
{
    close();
}

std::uint16_t LoopbackClient::localPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (!connected_ || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool LoopbackClient::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t taken = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (taken < 0 && errno == EINTR)
            continue;
        if (taken <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(taken));
    }
    return true;
}

const std::string& LoopbackClient::received()
{
    std::array<char, 65536> buffer{};
    while (fd_ >= 0 && !closedByOther_) {
        const ssize_t count = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (count > 0) {
            received_.append(buffer.data(), static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        closedByOther_ = true;
        resetByOther_ = count < 0 && errno == ECONNRESET;
    }
    return received_;
}

void LoopbackClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void LoopbackClient::reset()
{
    if (fd_ < 0)
        return;
    const linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close();
}
