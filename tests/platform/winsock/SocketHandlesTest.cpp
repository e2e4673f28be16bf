// The WinSock stand-in's socket handles: never reused while the counter runs, wrapping past the largest.
#include "tests/platform/winsock/PosixWinSockFixture.h"
#include "tests/support/LoopbackClient.h"

#include <limits>

namespace {

// Opens and closes sockets through the fixture's winsock and checks the numbers it hands out as
// handles. One test keeps a closed handle and passes it, along with INVALID_SOCKET, to a table of
// calls that must each fail with WSAENOTSOCK. The other moves the handle counter close to its end
// and follows it round to 1, past the handles that are still open.
TEST_F(PosixWinSockTest, HandlesAreNeverReusedAndDeadHandlesFailWithNotSocket)
{
    const SOCKET closed = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    ASSERT_GT(closed, 0);
    ASSERT_EQ(winsock.closesocket(closed), 0);
    // Stays open during the loop below. If the kernel gave it the freed descriptor, a call that
    // confused handle and descriptor would reach this live socket instead of failing.
    const SOCKET next = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    EXPECT_NE(next, closed) << "the descriptor is reused by the kernel, the handle must not be";

    const SOCKADDR_IN address = loopback(0);
    char buffer[8] = {};
    unsigned long argument = 0;
    const LINGER abortive{1, 0};
    // Each entry fixes the other arguments and leaves only the handle open, so one loop serves the
    // whole table. The result of accept goes through the same int, so its INVALID_SOCKET has to
    // equal SOCKET_ERROR.
    const std::vector<std::pair<const char*, std::function<int(SOCKET)>>> calls = {
        {"WSAAsyncSelect", [&](SOCKET s) { return winsock.WSAAsyncSelect(s, &window, notifyMessage, allEvents); }},
        {"bind", [&](SOCKET s) { return winsock.bind(s, &address, sizeof address); }},
        {"listen", [&](SOCKET s) { return winsock.listen(s, 5); }},
        {"accept", [&](SOCKET s) { return winsock.accept(s, nullptr, nullptr); }},
        {"connect", [&](SOCKET s) { return winsock.connect(s, &address, sizeof address); }},
        {"send", [&](SOCKET s) { return winsock.send(s, "x", 1, 0); }},
        {"recv", [&](SOCKET s) { return winsock.recv(s, buffer, sizeof buffer, 0); }},
        {"getsockname",
         [&](SOCKET s) {
             SOCKADDR_IN a;
             int l = sizeof a;
             return winsock.getsockname(s, &a, &l);
         }},
        {"getpeername",
         [&](SOCKET s) {
             SOCKADDR_IN a;
             int l = sizeof a;
             return winsock.getpeername(s, &a, &l);
         }},
        {"ioctlsocket", [&](SOCKET s) { return winsock.ioctlsocket(s, FIONBIO_WS, &argument); }},
        {"setsockopt",
         [&](SOCKET s) {
             return winsock.setsockopt(s, SOL_SOCKET_WS, SO_LINGER_WS, reinterpret_cast<const char*>(&abortive),
                                       sizeof abortive);
         }},
        {"shutdown", [&](SOCKET s) { return winsock.shutdown(s, SD_BOTH); }},
        {"closesocket", [&](SOCKET s) { return winsock.closesocket(s); }},
    };
    for (const auto& [name, call] : calls) {
        for (const SOCKET dead : {INVALID_SOCKET, closed}) {
            // Cleared first, or the WSAENOTSOCK left by the call before would hide a call that
            // sets no error.
            winsock.WSASetLastError(0);
            EXPECT_EQ(call(dead), SOCKET_ERROR) << name << " on " << dead;
            EXPECT_EQ(winsock.WSAGetLastError(), WSAENOTSOCK) << name << " on " << dead;
        }
    }
}

TEST_F(PosixWinSockTest, HandlesWrapToOneAfterTheLargestAndSkipThoseStillInUse)
{
    const SOCKET first = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    const SOCKET second = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    ASSERT_EQ(first, 1);
    ASSERT_EQ(second, 2);
    // With 1 and 2 open, the next sockets get max - 1 and max; then the count restarts at 1,
    // passes over 1 and 2 and gives 3.
    winsock.setNextHandle(std::numeric_limits<SOCKET>::max() - 1);
    EXPECT_EQ(winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0), std::numeric_limits<SOCKET>::max() - 1);
    const SOCKET largest = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    EXPECT_EQ(largest, std::numeric_limits<SOCKET>::max());
    EXPECT_EQ(winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0), 3) << "1 and 2 are still open";

    ASSERT_EQ(winsock.closesocket(first), 0);
    // The counter now points at a handle in use, so max is skipped and the count wraps to 1, which
    // was just closed.
    winsock.setNextHandle(std::numeric_limits<SOCKET>::max());
    EXPECT_EQ(winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0), 1) << "the largest is in use, 1 is free again";

    // A wrapped handle works like any other: the largest one serves a connection.
    const SOCKADDR_IN address = loopback(0);
    ASSERT_EQ(winsock.bind(largest, &address, sizeof address), 0);
    ASSERT_EQ(winsock.listen(largest, 5), 0);
    ASSERT_EQ(winsock.WSAAsyncSelect(largest, &window, notifyMessage, FD_ACCEPT), 0);
    LoopbackClient peer(portOf(largest));
    EXPECT_TRUE(waitForCount(largest, FD_ACCEPT, 1));
}

} // namespace
