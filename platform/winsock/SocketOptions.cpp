// The stand-in's socket options and controls, over setsockopt and ioctl.
#include "platform/winsock/SocketOptions.h"

#include "platform/winsock/WinSockApi.h"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

// WinSock 1.1's linger record.
int setLinger(SocketRecord& socket, const char* optval, int optlen)
{
    // A longer buffer is accepted and only its first 4 bytes are read. They are copied out because
    // a char pointer need not be aligned for the record.
    if (optval == nullptr || optlen < static_cast<int>(sizeof(LINGER)))
        return WSAEFAULT;
    LINGER record;
    std::memcpy(&record, optval, sizeof record);
    // The system's linger has int fields where WinSock's are 16 bits wide, so the caller's bytes
    // cannot be passed on as they are. Any nonzero l_onoff becomes 1.
    const linger posix{record.l_onoff != 0 ? 1 : 0, record.l_linger};
    if (::setsockopt(socket.fd, SOL_SOCKET, SO_LINGER, &posix, sizeof posix) != 0)
        return winsockErrorFromErrno(errno);
    return 0;
}

// IPV6_V6ONLY: a DWORD, nonzero for IPv6 only (an IPv4 socket refuses it).
int setOnlyIPv6(SocketRecord& socket, const char* optval, int optlen)
{
    if (optval == nullptr || optlen < static_cast<int>(sizeof(DWORD)))
        return WSAEFAULT;
    DWORD value = 0;
    std::memcpy(&value, optval, sizeof value);
    const int only = value != 0 ? 1 : 0;
    if (::setsockopt(socket.fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0)
        return winsockErrorFromErrno(errno);
    return 0;
}

} // namespace

int setSocketOption(SocketRecord& socket, int level, int optname, const char* optval, int optlen)
{
    // Level and name arrive in WinSock's numbering, and the helpers put the system's constants in
    // their place. Any other pair is refused without a system call.
    if (level == SOL_SOCKET_WS && optname == SO_LINGER_WS)
        return setLinger(socket, optval, optlen);
    if (level == IPPROTO_IPV6_WS && optname == IPV6_V6ONLY_WS)
        return setOnlyIPv6(socket, optval, optlen);
    return WSAENOPROTOOPT;
}

int controlSocket(SocketRecord& socket, long cmd, unsigned long* argp)
{
    if (argp == nullptr)
        return WSAEFAULT;
    if (cmd == FIONBIO_WS) {
        if (*argp == 0 && socket.registered())
            return WSAEINVAL; // as WinSock: a registered socket cannot be made blocking
        // Only the record's flag changes; no system call is made on the descriptor here. The check
        // above comes first, so a refused request leaves the mode as it was, while a nonzero value
        // is accepted on a registered socket too.
        socket.blocking = *argp == 0;
        return 0;
    }
    if (cmd == FIONREAD_WS) {
        // FIONREAD writes an int, but argp points to an unsigned long, which is wider on 64-bit
        // Linux, so the count goes through a local. On failure *argp keeps its value.
        int waiting = 0;
        if (::ioctl(socket.fd, FIONREAD, &waiting) != 0)
            return winsockErrorFromErrno(errno);
        *argp = static_cast<unsigned long>(waiting);
        return 0;
    }
    return WSAEINVAL;
}
