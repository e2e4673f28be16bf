// The loop's way to the readiness engines: the first engine's set is a source of GLib's main
// context, a second engine meanwhile keeps a notifier, and the source goes with its engine.
#include "tests/platform/winsock/PosixWinSockFixture.h"
#include "tests/support/LoopbackClient.h"

#include <memory>

namespace {

// A layer of its own with a listener whose FD_ACCEPTs are counted.
struct CountingLayer
{
    CountingLayer()
    {
        WSADATA data;
        EXPECT_EQ(winsock.WSAStartup(MAKEWORD(1, 1), &data), 0);
        window.setProcedure([this](UINT msg, WPARAM, LPARAM lParam) {
            if (msg == notifyMessage && LOWORD(lParam) == FD_ACCEPT)
                ++accepts;
        });
        listener = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
        SOCKADDR_IN address{};
        address.sin_family = AF_INET_WS;
        address.sin_addr = winsock.inet_addr("127.0.0.1");
        EXPECT_EQ(winsock.bind(listener, &address, sizeof address), 0);
        EXPECT_EQ(winsock.listen(listener, 5), 0);
        EXPECT_EQ(winsock.WSAAsyncSelect(listener, &window, notifyMessage, FD_ACCEPT), 0);
        int length = sizeof address;
        winsock.getsockname(listener, &address, &length);
        port = ntohs(address.sin_port);
    }
    ~CountingLayer() { winsock.WSACleanup(); }

    PosixWinSock winsock;
    MessageWindow window;
    SOCKET listener = INVALID_SOCKET;
    std::uint16_t port = 0;
    int accepts = 0;
};

TEST_F(PosixWinSockTest, TwoEnginesDeliverSideBySideAndTheOneLeftDeliversAloneAndAfterARestart)
{
    auto first = std::make_unique<CountingLayer>(); // its engine starts first: the shared wait
    const SOCKET listener = listenOn(FD_ACCEPT);    // the fixture's engine: a notifier meanwhile
    LoopbackClient toFirst(first->port);
    LoopbackClient toSecond(portOf(listener));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->accepts == 1; }, waitMs));
    EXPECT_TRUE(waitForCount(listener, FD_ACCEPT, 1));

    // Gone with its engine, the first's source must not be polled, checked or dispatched again.
    first.reset();
    settle();
    ASSERT_NE(winsock.accept(listener, nullptr, nullptr), INVALID_SOCKET); // re-enables FD_ACCEPT
    LoopbackClient again(portOf(listener));
    EXPECT_TRUE(waitForCount(listener, FD_ACCEPT, 2)) << "the engine left delivers alone";

    // Stopped and started again with no other engine about, it takes the shared wait.
    ASSERT_EQ(winsock.WSACleanup(), 0);
    WSADATA data;
    ASSERT_EQ(winsock.WSAStartup(MAKEWORD(1, 1), &data), 0);
    seen.clear();
    const SOCKET restarted = listenOn(FD_ACCEPT);
    LoopbackClient afterRestart(portOf(restarted));
    EXPECT_TRUE(waitForCount(restarted, FD_ACCEPT, 1));
    settle();
    EXPECT_EQ(count(restarted, FD_ACCEPT), 1);
}

} // namespace
