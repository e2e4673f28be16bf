// The WinSock stand-in's blocking calls: they dispatch messages while they wait, and end on a cancel or a quit.
#include "platform/winsock/SocketAddress.h"
#include "tests/platform/winsock/PosixWinSockFixture.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ScriptedResolver.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

TEST_F(PosixWinSockTest, BlockingConnectWaitsForItsOutcome)
{
    const SOCKET listener = listenOn();
    const SOCKET refused = listenOn(0);
    const std::uint16_t closedPort = portOf(refused);
    winsock.closesocket(refused);

    const SOCKET good = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    const SOCKADDR_IN open = loopback(portOf(listener));
    EXPECT_EQ(winsock.connect(good, &open, sizeof open), 0);
    EXPECT_EQ(winsock.send(good, "x", 1, 0), 1) << "connected when connect returns";

    const SOCKET bad = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    const SOCKADDR_IN closed = loopback(closedPort);
    EXPECT_EQ(winsock.connect(bad, &closed, sizeof closed), SOCKET_ERROR);
    EXPECT_EQ(winsock.WSAGetLastError(), WSAECONNREFUSED);
    settle();
    EXPECT_FALSE(any(good) || any(bad)) << "blocking sockets post nothing";
}

// Each blocking call waits while messages are dispatched, and a cancel from a handler ends it with WSAEINTR.
TEST_F(PosixWinSockTest, BlockingCallsDispatchAndEndWithInterruptedWhenCancelled)
{
    const SOCKET listener = listenOn(0);
    LoopbackClient peer(portOf(listener));
    const SOCKET idle = winsock.accept(listener, nullptr, nullptr);
    ASSERT_GT(idle, 0);
    const std::string large(32 << 20, 'b'); // more than the loopback buffers hold while the peer reads nothing
    std::string buffer(16, '\0');
    ScriptedResolver slow;
    slow.answerEveryName(HostAddresses{"slow", {ipv4Address(0x0100007Fu)}});
    slow.delayAnswers(std::chrono::milliseconds(300));
    winsock.setHostLookup(slow.lookup());

    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"accept", [&] { return winsock.accept(listener, nullptr, nullptr) == INVALID_SOCKET; }},
        {"recv", [&] { return winsock.recv(idle, buffer.data(), 16, 0) == SOCKET_ERROR; }},
        {"send", [&] { return winsock.send(idle, large.data(), static_cast<int>(large.size()), 0) == SOCKET_ERROR; }},
        {"gethostbyname", [&] { return !winsock.gethostbyname("slow.example").has_value(); }},
    };
    for (const auto& [name, call] : calls) {
        bool blockingSeen = false;
        action = [&] {
            blockingSeen = winsock.WSAIsBlocking();
            EXPECT_EQ(winsock.WSACancelBlockingCall(), 0) << name;
        };
        PostMessage(&window, actionMessage, 0, 0);
        EXPECT_TRUE(call()) << name << " must fail once cancelled";
        EXPECT_EQ(winsock.WSAGetLastError(), WSAEINTR) << name;
        EXPECT_TRUE(blockingSeen) << name << ": the message must be dispatched while the call waits";
        EXPECT_FALSE(winsock.WSAIsBlocking());
    }
    EXPECT_EQ(winsock.WSACancelBlockingCall(), SOCKET_ERROR) << "nothing to cancel";
    EXPECT_EQ(winsock.WSAGetLastError(), WSAEINVAL);
}

TEST_F(PosixWinSockTest, BlockingAcceptReturnsTheConnectionThatArrivesWhileItWaits)
{
    const SOCKET listener = listenOn(0);
    const SOCKET other = listenOn(0);
    std::unique_ptr<LoopbackClient> peer;
    int nested = 0;
    int nestedLookup = 0;
    action = [&] {
        nested = winsock.accept(other, nullptr, nullptr) == INVALID_SOCKET ? winsock.WSAGetLastError() : 0;
        nestedLookup = !winsock.gethostbyname("localhost") ? winsock.WSAGetLastError() : 0;
        peer = std::make_unique<LoopbackClient>(portOf(listener));
    };
    PostMessage(&window, actionMessage, 0, 0);
    const SOCKET c = winsock.accept(listener, nullptr, nullptr);
    EXPECT_GT(c, 0);
    EXPECT_EQ(nested, WSAEINPROGRESS) << "one blocking call at a time";
    EXPECT_EQ(nestedLookup, WSAEINPROGRESS) << "a host lookup is a blocking call too";

    ASSERT_TRUE(peer->send("hello"));
    std::string buffer(16, '\0');
    EXPECT_EQ(winsock.recv(c, buffer.data(), 16, 0), 5) << "the accepted socket is blocking too and gets the data";
}

// Closing the main window quits the application, which ends every running event loop at once and
// makes new ones return at once: a waiting call must then fail instead of waiting again and again.
TEST_F(PosixWinSockTest, BlockingCallEndsWithInterruptedWhenTheApplicationQuits)
{
    EXPECT_EXIT(
        {
            ::alarm(10); // a call that keeps waiting ends the test by the signal instead of hanging it
            const SOCKET listener = listenOn(0);
            action = [] { QCoreApplication::quit(); };
            QTimer::singleShot(0, [&] { // the call waits inside the application's own loop, as in a program
                PostMessage(&window, actionMessage, 0, 0);
                const SOCKET s = winsock.accept(listener, nullptr, nullptr);
                std::fprintf(stderr, "accept gave %d with error %d\n", s, winsock.WSAGetLastError());
                std::_Exit(0);
            });
            QCoreApplication::exec();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "accept gave -1 with error 10004");
}

} // namespace
