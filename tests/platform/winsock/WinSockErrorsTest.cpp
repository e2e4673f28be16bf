// The table of WinSock's error codes: from errno values and to their texts.
#include "platform/winsock/WinSockErrors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Runs each errno value through the mapping and the resulting code through the text lookup, so one
// row covers both steps. Codes are written as plain numbers, which keeps the check independent of
// the header's constants.
TEST(WinSockErrors, ErrnoValuesMapToTheirCodeAndCodesToTheirText)
{
    struct Row
    {
        int error;
        int code;
        const char* text;
    };
    // The mapping is not one to one: EPERM and EACCES share 10013. Values without a counterpart, 0
    // included, fall back to 10022.
    const Row rows[] = {
        {EINTR, 10004, "Interrupted system call"},
        {EPERM, 10013, "Permission denied"},
        {EACCES, 10013, "Permission denied"},
        {ENFILE, 10024, "Too many open files"},
        {EAGAIN, 10035, "Operation would block"},
        {EPIPE, 10054, "Connection reset by peer"},
        {ENOMEM, 10055, "No buffer space available"},
        {ECONNREFUSED, 10061, "Connection refused"},
        {EREMOTE, 10071, "Too many levels of remote in path"},
        {EIO, 10022, "Invalid argument"}, // no WinSock code of its own
        {0, 10022, "Invalid argument"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(winsockErrorFromErrno(row.error), row.code) << row.error;
        EXPECT_EQ(winsockErrorText(row.code), row.text) << row.code;
    }
    EXPECT_EQ(winsockErrorText(10091), "Network sub-system is unusable") << "a code no errno maps to";
}

} // namespace
