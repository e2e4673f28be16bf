// The WinSock stand-in's calls on real loopback sockets: bad arguments and wrong states, binding a port again, cleanup,
// a connect without a route.
#include "tests/platform/winsock/PosixWinSockFixture.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/NetworkNamespace.h"

#include <cstdio>
#include <cstdlib>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Prepares one socket for each state (listening, connected, shut for sending, idle, and registered
// with its connect pending), then runs a table of calls on them that must be refused. Nothing in
// the table waits on the event loop, because the pending connect could finish there and its rows
// would no longer hold.
TEST_F(PosixWinSockTest, CallsRefuseBadArgumentsAndWrongStatesWithWinSocksCodes)
{
    // With 0 the listener is not registered, so no FD_ACCEPT is ever posted for it. The test
    // therefore calls accept directly instead of acceptFrom, which would wait for that
    // notification.
    const SOCKET listener = listenOn(0);
    LoopbackClient peer(portOf(listener));
    const SOCKET c = winsock.accept(listener, nullptr, nullptr);
    ASSERT_GT(c, 0);
    LoopbackClient other(portOf(listener));
    const SOCKET halfShut = winsock.accept(listener, nullptr, nullptr);
    ASSERT_EQ(winsock.shutdown(halfShut, 1), 0);
    const SOCKET idle = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    const SOCKET registered = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    // Registering makes the socket non-blocking. The connect below depends on that to return at
    // once, and so does the row in which FIONBIO with 0 is refused.
    ASSERT_EQ(winsock.WSAAsyncSelect(registered, &window, notifyMessage, allEvents), 0);
    const SOCKADDR_IN target = loopback(portOf(listener));
    ASSERT_EQ(winsock.connect(registered, &target, sizeof target), SOCKET_ERROR);
    ASSERT_EQ(winsock.WSAGetLastError(), WSAEWOULDBLOCK); // connecting until the event loop runs

    SOCKADDR_IN otherFamily = target;
    otherFamily.sin_family = 17; // neither IPv4 nor IPv6
    SOCKADDR_IN ipv6Family = target;
    ipv6Family.sin_family = AF_INET6_WS; // an IPv6 record is longer than this one
    SOCKADDR_IN address;
    // Half of the 16 bytes an IPv4 address record takes, so accept has no room to store the peer's
    // address.
    int shortLength = 8;
    int length = sizeof address;
    char buffer[8] = {};
    // Used twice: its 0 asks FIONBIO for blocking mode in the table, and after the table FIONREAD
    // stores its byte count here.
    unsigned long argument = 0;
    // A valid record, so the setsockopt rows that pass it can fail only for the wrong level or for
    // the length of 2.
    const LINGER linger{1, 0};
    const int on = 1;
    WSADATA data;
    struct Row
    {
        const char* name;
        // A lambda delays the call until the loop runs it, after the last error was cleared;
        // otherwise it would run while the table is being built.
        std::function<int()> call; // its result; every row must give SOCKET_ERROR, or the code for WSAStartup
        int code;
    };
    // The rows share their sockets and run in order, so each call must be refused without changing
    // its socket. If a connect on idle went through, for example, the later send on it would no
    // longer give WSAENOTCONN.
    const Row rows[] = {
        {"WSAStartup 1.0", [&] { return winsock.WSAStartup(MAKEWORD(1, 0), &data); }, WSAVERNOTSUPPORTED},
        {"socket of another family", [&] { return winsock.socket(17, SOCK_STREAM_WS, 0); }, WSAEAFNOSUPPORT},
        {"socket of another type", [&] { return winsock.socket(AF_INET_WS, 2, 0); }, WSAESOCKTNOSUPPORT},
        {"bind without an address", [&] { return winsock.bind(idle, nullptr, 16); }, WSAEFAULT},
        {"bind with a short address", [&] { return winsock.bind(idle, &target, 8); }, WSAEFAULT},
        {"bind another family", [&] { return winsock.bind(idle, &otherFamily, sizeof otherFamily); }, WSAEAFNOSUPPORT},
        {"bind IPv6 with an IPv4 length", [&] { return winsock.bind(idle, &ipv6Family, sizeof ipv6Family); },
         WSAEFAULT},
        {"connect IPv6 with an IPv4 length", [&] { return winsock.connect(idle, &ipv6Family, sizeof ipv6Family); },
         WSAEFAULT},
        {"listen while connected", [&] { return winsock.listen(c, 5); }, WSAEISCONN},
        {"accept on an idle socket", [&] { return winsock.accept(idle, nullptr, nullptr); }, WSAEINVAL},
        {"accept with a short length", [&] { return winsock.accept(listener, &address, &shortLength); }, WSAEFAULT},
        {"connect without an address", [&] { return winsock.connect(idle, nullptr, 16); }, WSAEFAULT},
        {"connect a listener", [&] { return winsock.connect(listener, &target, sizeof target); }, WSAEISCONN},
        {"connect while connecting", [&] { return winsock.connect(registered, &target, sizeof target); }, WSAEALREADY},
        {"send on an idle socket", [&] { return winsock.send(idle, "x", 1, 0); }, WSAENOTCONN},
        {"send after shutdown", [&] { return winsock.send(halfShut, "x", 1, 0); }, WSAESHUTDOWN},
        {"send without a buffer", [&] { return winsock.send(c, nullptr, 5, 0); }, WSAEFAULT},
        {"send a negative length", [&] { return winsock.send(c, buffer, -1, 0); }, WSAEFAULT},
        {"recv on an idle socket", [&] { return winsock.recv(idle, buffer, sizeof buffer, 0); }, WSAENOTCONN},
        {"recv without a buffer", [&] { return winsock.recv(c, nullptr, 5, 0); }, WSAEFAULT},
        {"getsockname without a record", [&] { return winsock.getsockname(c, nullptr, &length); }, WSAEFAULT},
        {"getpeername of an idle socket", [&] { return winsock.getpeername(idle, &address, &length); }, WSAENOTCONN},
        {"ioctlsocket without an argument", [&] { return winsock.ioctlsocket(c, FIONBIO_WS, nullptr); }, WSAEFAULT},
        {"ioctlsocket blocking a registered socket",
         [&] { return winsock.ioctlsocket(registered, FIONBIO_WS, &argument); }, WSAEINVAL},
        {"ioctlsocket of an unknown command", [&] { return winsock.ioctlsocket(c, 0x1234, &argument); }, WSAEINVAL},
        {"setsockopt at another level",
         [&] { return winsock.setsockopt(c, 6, SO_LINGER_WS, reinterpret_cast<const char*>(&linger), sizeof linger); },
         WSAENOPROTOOPT},
        {"setsockopt of another option",
         [&] { return winsock.setsockopt(c, SOL_SOCKET_WS, 0x0004, reinterpret_cast<const char*>(&on), sizeof on); },
         WSAENOPROTOOPT},
        {"setsockopt with a short linger",
         [&] { return winsock.setsockopt(c, SOL_SOCKET_WS, SO_LINGER_WS, reinterpret_cast<const char*>(&linger), 2); },
         WSAEFAULT},
        {"shutdown of an unknown kind", [&] { return winsock.shutdown(c, 3); }, WSAEINVAL},
    };
    for (const Row& row : rows) {
        // Neighbouring rows often expect the same code, such as WSAEFAULT, so one left over from
        // the row before could hide a call that sets none.
        winsock.WSASetLastError(0);
        const int result = row.call();
        // WSAStartup returns its error code directly, and only its row carries WSAVERNOTSUPPORTED,
        // so the code itself selects the expected result. The last error is expected to hold the
        // code in every row.
        EXPECT_EQ(result, row.code == WSAVERNOTSUPPORTED ? row.code : SOCKET_ERROR) << row.name;
        EXPECT_EQ(winsock.WSAGetLastError(), row.code) << row.name;
    }

    // Also shows that the refused calls left c connected and readable. The bytes arrive in their
    // own time, so the count is asked for repeatedly until it is 3.
    ASSERT_TRUE(peer.send("abc"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return winsock.ioctlsocket(c, FIONREAD_WS, &argument) == 0 && argument == 3; }, waitMs))
        << "FIONREAD counts the bytes waiting";
}

// Tries the same port in two conditions: first while the listener is open, when bind must fail,
// then with only a TIME_WAIT connection left on it, when bind must succeed. A plain system socket
// in between proves that the second condition really exists.
TEST_F(PosixWinSockTest, PortHeldOnlyByTimeWaitCanBeBoundAgainButNotOneThatListens)
{
    const SOCKET listener = listenOn();
    const std::uint16_t port = portOf(listener);
    {
        // TIME_WAIT starts only when both sides have closed, so the peer's life ends with this
        // block, before the port is tried again.
        LoopbackClient peer(port);
        const SOCKET c = acceptFrom(listener);
        ASSERT_EQ(winsock.closesocket(c), 0); // this side closes first, so it is the one left in TIME_WAIT
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.received().empty() && peer.closedByOther(); }, waitMs));
    }
    const SOCKET second = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    const SOCKADDR_IN address = loopback(port);
    EXPECT_EQ(winsock.bind(second, &address, sizeof address), SOCKET_ERROR) << "the port still listens";
    EXPECT_EQ(winsock.WSAGetLastError(), WSAEADDRINUSE);
    ASSERT_EQ(winsock.closesocket(listener), 0);

    // Without the layer's setting the port would stay taken for a minute.
    const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in posix{};
    posix.sin_family = AF_INET;
    posix.sin_port = htons(port);
    posix.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This is the control: the bind has to fail here, or the successful one below would prove
    // nothing about TIME_WAIT.
    EXPECT_NE(::bind(plain, reinterpret_cast<const sockaddr*>(&posix), sizeof posix), 0)
        << "no TIME_WAIT connection left";
    ::close(plain);

    const SOCKET again = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    EXPECT_EQ(winsock.bind(again, &address, sizeof address), 0);
    EXPECT_EQ(winsock.listen(again, 5), 0);
}

// Start-ups are counted, and only the cleanup that matches the last one closes the sockets.
// Afterwards calls fail with WSANOTINITIALISED until the layer is started again.
TEST_F(PosixWinSockTest, LastCleanupClosesEverySocket)
{
    WSADATA data;
    // SetUp already started the layer once, so the count is now 2 and two cleanups are needed.
    ASSERT_EQ(winsock.WSAStartup(MAKEWORD(1, 1), &data), 0);
    const SOCKET listener = listenOn();
    const std::uint16_t port = portOf(listener);
    LoopbackClient peer(port);
    const SOCKET c = acceptFrom(listener);
    ASSERT_GT(c, 0);

    ASSERT_EQ(winsock.WSACleanup(), 0);
    // The two are the listener and c; the peer is not a socket of this layer.
    EXPECT_EQ(winsock.openSockets(), 2u) << "another start-up is still in force";
    ASSERT_EQ(winsock.WSACleanup(), 0);
    EXPECT_EQ(winsock.openSockets(), 0u);
    // Checked from the other end of the connection, so it shows that the descriptor was really
    // closed and not just dropped from the count.
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.received().empty() && peer.closedByOther(); }, waitMs));
    LoopbackClient late(port);
    EXPECT_FALSE(late.connected()) << "the listening descriptor is closed";

    EXPECT_EQ(winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0), INVALID_SOCKET);
    EXPECT_EQ(winsock.WSAGetLastError(), WSANOTINITIALISED);
    // The failed socket call left this same code behind, so it is cleared to show that
    // getservbyname sets it itself.
    winsock.WSASetLastError(0);
    EXPECT_FALSE(winsock.getservbyname("finger", "tcp"));
    EXPECT_EQ(winsock.WSAGetLastError(), WSANOTINITIALISED) << "the databases need a start-up too";
    // The count is already 0, so a cleanup without its start-up is an error.
    EXPECT_EQ(winsock.WSACleanup(), SOCKET_ERROR);
    ASSERT_EQ(winsock.WSAStartup(MAKEWORD(1, 1), &data), 0); // for TearDown
}

// Without a route the system fails a connect at once; WinSock reports that as the connect's outcome.
TEST_F(PosixWinSockTest, UnreachableNetworkIsTheConnectsOutcome)
{
    // Asked in the parent, where the test can still be skipped. In the child a refused namespace
    // could only end in exit code 4, which fails the test.
    if (!privateNetworkAvailable())
        GTEST_SKIP() << "no private network namespace allowed here";
    EXPECT_EXIT(
        {
            if (!enterPrivateNetwork())
                std::_Exit(4);
            SOCKADDR_IN nowhere = loopback(9);
            nowhere.sin_addr = winsock.inet_addr("192.0.2.1"); // only lo exists: no route
            const SOCKET asynchronous = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
            winsock.WSAAsyncSelect(asynchronous, &window, notifyMessage, allEvents);
            const int first = winsock.connect(asynchronous, &nowhere, sizeof nowhere);
            const int firstError = winsock.WSAGetLastError();
            const bool posted = waitForCount(asynchronous, FD_CONNECT, 1);
            const SOCKET blocking = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
            const int second = winsock.connect(blocking, &nowhere, sizeof nowhere);
            std::fprintf(stderr, "non-blocking %d/%d, FD_CONNECT %d/%d, blocking %d/%d\n", first, firstError,
                         posted ? 1 : 0, errorOf(asynchronous, FD_CONNECT), second, winsock.WSAGetLastError());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "non-blocking -1/10035, FD_CONNECT 1/10051, blocking -1/10051");
}

} // namespace
