// Address records: WinSock's SOCKADDR_IN and the system's sockaddr_in.
#include "SocketAddress.h"

// Converts IPv4 address records field by field in both directions; the family is set to each
// side's own constant rather than copied, and padding stays zero.
sockaddr_in toPosixAddress(const SOCKADDR_IN& address)
{
    sockaddr_in posix{};
    posix.sin_family = AF_INET;
    posix.sin_port = address.sin_port;
    posix.sin_addr.s_addr = address.sin_addr;
    return posix;
}

SOCKADDR_IN fromPosixAddress(const sockaddr_in& posix)
{
    SOCKADDR_IN address;
    address.sin_family = AF_INET_WS;
    address.sin_port = posix.sin_port;
    address.sin_addr = posix.sin_addr.s_addr;
    return address;
}
