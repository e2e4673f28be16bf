// BusyPort: the listening socket that holds the port.
#include "tests/support/BusyPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Holds a port by listening on it: the zeroed port makes bind pick a free one, and getsockname
// reads it back for port().
BusyPort::BusyPort()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(fd_, 5);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

void BusyPort::release()
{
    // The -1 set below lets a later call, such as the destructor's, close nothing.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}
