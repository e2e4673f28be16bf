// The table of WinSock error codes: each code's text and the errno values that map to it.
#include "platform/winsock/WinSockErrors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <string_view>
#include <vector>

namespace {

// One row of the table, read in both directions: winsockErrorText goes from code to text,
// winsockErrorFromErrno from errno value to code. The text is a view of a string literal, which
// lives as long as the program and lets the table be constexpr.
struct WinSockError
{
    int code;
    std::string_view text;
    // Two slots, because some codes stand for two errno values: EACCES and EPERM both give
    // WSAEACCES.
    std::array<int, 2> errnos; // 0: none
};

// Both lookups scan from the top and take the first match, so an errno value listed in two rows
// would only ever give the upper one. Rows with {0, 0} are codes that no errno value leads to;
// they are here for their text. EAGAIN also covers EWOULDBLOCK, which is the same number on Linux.
constexpr WinSockError errors[] = {
    {WSAEINTR, "Interrupted system call", {EINTR, 0}},
    {WSAEBADF, "Bad file number", {EBADF, 0}},
    {WSAEACCES, "Permission denied", {EACCES, EPERM}},
    {WSAEFAULT, "Bad address", {EFAULT, 0}},
    {WSAEINVAL, "Invalid argument", {EINVAL, 0}},
    {WSAEMFILE, "Too many open files", {EMFILE, ENFILE}},
    {WSAEWOULDBLOCK, "Operation would block", {EAGAIN, 0}},
    {WSAEINPROGRESS, "Operation now in progress", {EINPROGRESS, 0}},
    {WSAEALREADY, "Operation already in progress", {EALREADY, 0}},
    {WSAENOTSOCK, "Socket operation on non-socket", {ENOTSOCK, 0}},
    {WSAEDESTADDRREQ, "Destination address required", {EDESTADDRREQ, 0}},
    {WSAEMSGSIZE, "Message too long", {EMSGSIZE, 0}},
    {WSAEPROTOTYPE, "Protocol wrong type for socket", {EPROTOTYPE, 0}},
    {WSAENOPROTOOPT, "Protocol not available", {ENOPROTOOPT, 0}},
    {WSAEPROTONOSUPPORT, "Protocol not supported", {EPROTONOSUPPORT, 0}},
    {WSAESOCKTNOSUPPORT, "Socket type not supported", {ESOCKTNOSUPPORT, 0}},
    {WSAEOPNOTSUPP, "Operation not supported on socket", {EOPNOTSUPP, 0}},
    {WSAEPFNOSUPPORT, "Protocol family not supported", {EPFNOSUPPORT, 0}},
    {WSAEAFNOSUPPORT, "Address family not supported by protocol family", {EAFNOSUPPORT, 0}},
    {WSAEADDRINUSE, "Address already in use", {EADDRINUSE, 0}},
    {WSAEADDRNOTAVAIL, "Can't assign requested address", {EADDRNOTAVAIL, 0}},
    {WSAENETDOWN, "Network is down", {ENETDOWN, 0}},
    {WSAENETUNREACH, "Network is unreachable", {ENETUNREACH, 0}},
    {WSAENETRESET, "Network dropped connection on reset", {ENETRESET, 0}},
    {WSAECONNABORTED, "Software caused connection abort", {ECONNABORTED, 0}},
    {WSAECONNRESET, "Connection reset by peer", {ECONNRESET, EPIPE}},
    {WSAENOBUFS, "No buffer space available", {ENOBUFS, ENOMEM}},
    {WSAEISCONN, "Socket is already connected", {EISCONN, 0}},
    {WSAENOTCONN, "Socket is not connected", {ENOTCONN, 0}},
    {WSAESHUTDOWN, "Can't send after socket shutdown", {ESHUTDOWN, 0}},
    {WSAETOOMANYREFS, "Too many references: can't splice", {ETOOMANYREFS, 0}},
    {WSAETIMEDOUT, "Connection timed out", {ETIMEDOUT, 0}},
    {WSAECONNREFUSED, "Connection refused", {ECONNREFUSED, 0}},
    {WSAELOOP, "Too many levels of symbolic links", {ELOOP, 0}},
    {WSAENAMETOOLONG, "File name too long", {ENAMETOOLONG, 0}},
    {WSAEHOSTDOWN, "Host is down", {EHOSTDOWN, 0}},
    {WSAEHOSTUNREACH, "No route to host", {EHOSTUNREACH, 0}},
    {WSAENOTEMPTY, "Directory not empty", {ENOTEMPTY, 0}},
    {WSAEPROCLIM, "Too many processes", {0, 0}},
    {WSAEUSERS, "Too many users", {EUSERS, 0}},
    {WSAEDQUOT, "Disc quota exceeded", {EDQUOT, 0}},
    {WSAESTALE, "Stale NFS file handle", {ESTALE, 0}},
    {WSAEREMOTE, "Too many levels of remote in path", {EREMOTE, 0}},
    {WSASYSNOTREADY, "Network sub-system is unusable", {0, 0}},
    {WSAVERNOTSUPPORTED, "WinSock DLL cannot support this application", {0, 0}},
    {WSANOTINITIALISED, "WinSock not initialized", {0, 0}},
    {WSAHOST_NOT_FOUND, "Host not found", {0, 0}},
    {WSATRY_AGAIN, "Non-authoritative host not found", {0, 0}},
    {WSANO_RECOVERY, "Non-recoverable error", {0, 0}},
    {WSANO_DATA, "No Data", {0, 0}},
};

} // namespace

// The reference returned is to a static string, so it stays valid after the call and callers may
// keep it without copying.
const std::string& winsockErrorText(int code)
{
    // Made into strings once, so a report (a would-block on every accept that empties the
    // queue) copies no text.
    static const std::vector<std::string> texts = [] {
        // Filled in table order, so texts[i] belongs to errors[i]; the lookup below relies on
        // that. The initializer of a static local runs once, even when several threads make the
        // first call together.
        std::vector<std::string> all;
        for (const WinSockError& e : errors)
            all.emplace_back(e.text);
        return all;
    }();
    static const std::string unknown = "Not a WinSock error";
    const auto found =
        std::find_if(std::begin(errors), std::end(errors), [code](const WinSockError& e) { return e.code == code; });
    // The distance from the start of the table is the row's index, and so the text's: WSAEBADF is
    // in the second row, giving index 1 and "Bad file number". A code with no row gets the fixed
    // text.
    return found == std::end(errors) ? unknown : texts[static_cast<std::size_t>(found - std::begin(errors))];
}

// Several errno values can share a code, so the original cannot be recovered from the result:
// EPIPE and ECONNRESET both come back as WSAECONNRESET.
int winsockErrorFromErrno(int error)
{
    // Zero marks an empty slot in the table, so it has to be caught before the search. Otherwise
    // it would match the second slot of the first row and be reported as WSAEINTR.
    if (error == 0)
        return WSAEINVAL;
    const auto found = std::find_if(std::begin(errors), std::end(errors), [error](const WinSockError& e) {
        return e.errnos[0] == error || e.errnos[1] == error;
    });
    // An errno value without a row, such as ENOENT, gives the same code as EINVAL, so the result
    // is an error code even for unexpected failures.
    return found == std::end(errors) ? WSAEINVAL : found->code;
}
