// The table of WinSock error codes: each code's text and the errno values that map to it.
#include "platform/winsock/WinSockErrors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <string_view>

namespace {

struct WinSockError
{
    int code;
    std::string_view text;
    std::array<int, 2> errnos; // 0: none
};

constexpr WinSockError errors[] = {
    {10004, "Interrupted system call", {EINTR, 0}},
    {10009, "Bad file number", {EBADF, 0}},
    {10013, "Permission denied", {EACCES, EPERM}},
    {10014, "Bad address", {EFAULT, 0}},
    {10022, "Invalid argument", {EINVAL, 0}},
    {10024, "Too many open files", {EMFILE, ENFILE}},
    {10035, "Operation would block", {EAGAIN, 0}},
    {10036, "Operation now in progress", {EINPROGRESS, 0}},
    {10037, "Operation already in progress", {EALREADY, 0}},
    {10038, "Socket operation on non-socket", {ENOTSOCK, 0}},
    {10039, "Destination address required", {EDESTADDRREQ, 0}},
    {10040, "Message too long", {EMSGSIZE, 0}},
    {10041, "Protocol wrong type for socket", {EPROTOTYPE, 0}},
    {10042, "Protocol not available", {ENOPROTOOPT, 0}},
    {10043, "Protocol not supported", {EPROTONOSUPPORT, 0}},
    {10044, "Socket type not supported", {ESOCKTNOSUPPORT, 0}},
    {10045, "Operation not supported on socket", {EOPNOTSUPP, 0}},
    {10046, "Protocol family not supported", {EPFNOSUPPORT, 0}},
    {10047, "Address family not supported by protocol family", {EAFNOSUPPORT, 0}},
    {10048, "Address already in use", {EADDRINUSE, 0}},
    {10049, "Can't assign requested address", {EADDRNOTAVAIL, 0}},
    {10050, "Network is down", {ENETDOWN, 0}},
    {10051, "Network is unreachable", {ENETUNREACH, 0}},
    {10052, "Network dropped connection on reset", {ENETRESET, 0}},
    {10053, "Software caused connection abort", {ECONNABORTED, 0}},
    {10054, "Connection reset by peer", {ECONNRESET, EPIPE}},
    {10055, "No buffer space available", {ENOBUFS, ENOMEM}},
    {10056, "Socket is already connected", {EISCONN, 0}},
    {10057, "Socket is not connected", {ENOTCONN, 0}},
    {10058, "Can't send after socket shutdown", {ESHUTDOWN, 0}},
    {10059, "Too many references: can't splice", {ETOOMANYREFS, 0}},
    {10060, "Connection timed out", {ETIMEDOUT, 0}},
    {10061, "Connection refused", {ECONNREFUSED, 0}},
    {10062, "Too many levels of symbolic links", {ELOOP, 0}},
    {10063, "File name too long", {ENAMETOOLONG, 0}},
    {10064, "Host is down", {EHOSTDOWN, 0}},
    {10065, "No route to host", {EHOSTUNREACH, 0}},
    {10066, "Directory not empty", {ENOTEMPTY, 0}},
    {10067, "Too many processes", {0, 0}},
    {10068, "Too many users", {EUSERS, 0}},
    {10069, "Disc quota exceeded", {EDQUOT, 0}},
    {10070, "Stale NFS file handle", {ESTALE, 0}},
    {10071, "Too many levels of remote in path", {EREMOTE, 0}},
    {10091, "Network sub-system is unusable", {0, 0}},
    {10092, "WinSock DLL cannot support this application", {0, 0}},
    {10093, "WinSock not initialized", {0, 0}},
    {11001, "Host not found", {0, 0}},
    {11002, "Non-authoritative host not found", {0, 0}},
    {11003, "Non-recoverable error", {0, 0}},
    {11004, "No Data", {0, 0}},
};

} // namespace

std::string winsockErrorText(int code)
{
    const auto found =
        std::find_if(std::begin(errors), std::end(errors), [code](const WinSockError& e) { return e.code == code; });
    return std::string(found == std::end(errors) ? "Not a WinSock error" : found->text);
}

int winsockErrorFromErrno(int error)
{
    if (error == 0)
        return WSAEINVAL;
    const auto found = std::find_if(std::begin(errors), std::end(errors), [error](const WinSockError& e) {
        return e.errnos[0] == error || e.errnos[1] == error;
    });
    return found == std::end(errors) ? WSAEINVAL : found->code;
}
