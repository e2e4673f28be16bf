// ReadinessEngine on real loopback sockets: each notification posted once until the call that re-enables it, in order
// with posted messages; the loop's rules (the shared wait, nested loops, GLib's own poll and wake-up).
#include "tests/platform/winsock/PosixWinSockFixture.h"
#include "tests/support/LoopbackClient.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <glib.h>

#include <memory>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST_F(PosixWinSockTest, ReadIsPostedOncePerArrivalUntilRecv)
{
    const SOCKET listener = listenOn();
    LoopbackClient peer(portOf(listener));
    const SOCKET c = acceptFrom(listener);
    ASSERT_GT(c, 0);

    ASSERT_TRUE(peer.send("abc"));
    ASSERT_TRUE(waitForCount(c, FD_READ, 1));
    ASSERT_TRUE(peer.send("def"));
    settle();
    EXPECT_EQ(count(c, FD_READ), 1) << "more data without a recv must not post again";

    EXPECT_EQ(receive(c, 2), "ab");
    ASSERT_TRUE(waitForCount(c, FD_READ, 2)) << "data remains after recv: posted again";
    EXPECT_EQ(receive(c, 100), "cdef");
    settle();
    EXPECT_EQ(count(c, FD_READ), 2) << "nothing remains: no further FD_READ";

    ASSERT_TRUE(peer.send("g"));
    EXPECT_TRUE(waitForCount(c, FD_READ, 3));
}

TEST_F(PosixWinSockTest, AcceptIsReenabledByAccept)
{
    const SOCKET listener = listenOn();
    LoopbackClient first(portOf(listener));
    LoopbackClient second(portOf(listener));
    ASSERT_TRUE(waitForCount(listener, FD_ACCEPT, 1));
    settle();
    EXPECT_EQ(count(listener, FD_ACCEPT), 1) << "a second waiting connection must not post before accept";

    SOCKADDR_IN peerAddress;
    int length = sizeof peerAddress;
    const SOCKET a = winsock.accept(listener, &peerAddress, &length);
    ASSERT_GT(a, 0);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(peerAddress.sin_family, AF_INET_WS);
    EXPECT_EQ(ntohs(peerAddress.sin_port), first.localPort());
    ASSERT_TRUE(waitForCount(listener, FD_ACCEPT, 2)) << "accept re-enables FD_ACCEPT, another connection waits";

    const SOCKET b = winsock.accept(listener, nullptr, nullptr);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(winsock.accept(listener, nullptr, nullptr), INVALID_SOCKET) << "nothing waits";
    EXPECT_EQ(winsock.WSAGetLastError(), WSAEWOULDBLOCK);
    settle();
    EXPECT_EQ(count(listener, FD_ACCEPT), 2);
}

TEST_F(PosixWinSockTest, AcceptedSocketCarriesTheListenersRegistration)
{
    const SOCKET listener = listenOn();
    LoopbackClient peer(portOf(listener));
    const SOCKET c = acceptFrom(listener);
    EXPECT_TRUE(waitForCount(c, FD_WRITE, 1)) << "FD_WRITE when a connection is accepted";
    ASSERT_TRUE(peer.send("x"));
    EXPECT_TRUE(waitForCount(c, FD_READ, 1));

    // The event set is carried too: registered for accept and close only, the connection posts only its close.
    const SOCKET narrow = listenOn(FD_ACCEPT | FD_CLOSE);
    LoopbackClient quiet(portOf(narrow));
    const SOCKET d = acceptFrom(narrow);
    ASSERT_GT(d, 0);
    quiet.close();
    ASSERT_TRUE(waitForCount(d, FD_CLOSE, 1));
    settle();
    EXPECT_EQ(count(d, FD_WRITE) + count(d, FD_READ), 0);
}

TEST_F(PosixWinSockTest, CloseComesOnlyAfterTheDataBeforeItWasReceived)
{
    const SOCKET listener = listenOn();
    LoopbackClient peer(portOf(listener));
    const SOCKET c = acceptFrom(listener);
    ASSERT_TRUE(peer.send("last words"));
    peer.close();

    ASSERT_TRUE(waitForCount(c, FD_READ, 1));
    settle();
    EXPECT_EQ(count(c, FD_CLOSE), 0) << "data still waits";
    EXPECT_EQ(receive(c, 4), "last");
    ASSERT_TRUE(waitForCount(c, FD_READ, 2));
    settle();
    EXPECT_EQ(count(c, FD_CLOSE), 0) << "data still waits";

    EXPECT_EQ(receive(c, 100), " words");
    ASSERT_TRUE(waitForCount(c, FD_CLOSE, 1));
    EXPECT_EQ(errorOf(c, FD_CLOSE), 0);
    EXPECT_EQ(receive(c, 100), "");
    settle();
    EXPECT_EQ(count(c, FD_CLOSE), 1) << "posted once";
    EXPECT_EQ(count(c, FD_READ), 2);
}

TEST_F(PosixWinSockTest, ResetByThePeerGivesCloseWithConnectionReset)
{
    const SOCKET listener = listenOn();
    LoopbackClient peer(portOf(listener));
    const SOCKET c = acceptFrom(listener);
    peer.reset();
    ASSERT_TRUE(waitForCount(c, FD_CLOSE, 1));
    EXPECT_EQ(errorOf(c, FD_CLOSE), WSAECONNRESET);
    settle();
    EXPECT_EQ(count(c, FD_CLOSE), 1);
}

TEST_F(PosixWinSockTest, EmptyEventSetStopsTheNotifications)
{
    const SOCKET listener = listenOn();
    LoopbackClient peer(portOf(listener));
    const SOCKET c = acceptFrom(listener);
    ASSERT_TRUE(waitForCount(c, FD_WRITE, 1));

    EXPECT_EQ(winsock.WSAAsyncSelect(c, &window, notifyMessage, 0), 0);
    EXPECT_EQ(winsock.WSAAsyncSelect(listener, &window, notifyMessage, 0), 0);
    seen.clear();
    ASSERT_TRUE(peer.send("ignored"));
    peer.close();
    LoopbackClient another(portOf(listener));
    ASSERT_TRUE(another.connected());
    settle();
    EXPECT_FALSE(any(c));
    EXPECT_FALSE(any(listener));
    EXPECT_EQ(receive(c, 100), "ignored") << "the socket itself still works, non-blocking";
}

TEST_F(PosixWinSockTest, DataWaitingAtTheAcceptIsAnnouncedOnceUntilRecv)
{
    const SOCKET listener = listenOn();
    LoopbackClient peer(portOf(listener));
    ASSERT_TRUE(peer.send("abc"));
    const SOCKET c = acceptFrom(listener);
    ASSERT_TRUE(waitForCount(c, FD_READ, 1));
    ASSERT_TRUE(peer.send("def"));
    settle();
    EXPECT_EQ(count(c, FD_READ), 1) << "no recv yet";
    EXPECT_EQ(receive(c, 100), "abcdef");
    settle();
    EXPECT_EQ(count(c, FD_READ), 1) << "nothing remains";
}

// As a program does it: the handlers accept and read. Data that came with the connection is
// announced with the accept, each FD_READ waits for its recv, and FD_CLOSE comes after the data.
TEST_F(PosixWinSockTest, HandlersThatAcceptAndReadGetEachNotificationOnceUntilReenabled)
{
    const SOCKET listener = listenOn();
    std::string received;
    SOCKET c = INVALID_SOCKET;
    handler = [&](const Notification& n) {
        if (n.event == FD_ACCEPT)
            c = winsock.accept(listener, nullptr, nullptr);
        else if (n.event == FD_READ)
            received += receive(n.socket, 2);
    };
    LoopbackClient peer(portOf(listener));
    ASSERT_TRUE(peer.send("abcde"));
    peer.close(); // all of it waits before the loop runs

    ASSERT_TRUE(QTest::qWaitFor([&] { return c > 0 && count(c, FD_CLOSE) == 1; }, waitMs));
    EXPECT_EQ(received, "abcde");
    EXPECT_EQ(count(c, FD_READ), 3) << "one per recv that left data behind";
    EXPECT_EQ(count(c, FD_WRITE), 1);
    settle();
    EXPECT_EQ(count(c, FD_CLOSE), 1);
    EXPECT_EQ(count(c, FD_READ), 3);

    LoopbackClient next(portOf(listener));
    EXPECT_TRUE(waitForCount(listener, FD_ACCEPT, 2)) << "the accept in the handler re-enabled FD_ACCEPT";
}

// A message posted by a handler keeps its place among the notifications that the handler's calls cause,
// and one posted before a notification arrived comes before it.
TEST_F(PosixWinSockTest, PostedMessagesAndNotificationsKeepTheirOrder)
{
    constexpr int postedMark = -1;
    action = [&] { seen.push_back({0, postedMark, 0}); };
    const SOCKET listener = listenOn();
    SOCKET c = INVALID_SOCKET;
    handler = [&](const Notification& n) {
        if (n.event != FD_ACCEPT)
            return;
        PostMessage(&window, actionMessage, 0, 0);
        c = winsock.accept(listener, nullptr, nullptr);
        PostMessage(&window, actionMessage, 0, 0);
    };
    LoopbackClient peer(portOf(listener));
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(0, postedMark) == 2; }, waitMs));
    ASSERT_GT(c, 0);
    std::vector<std::pair<SOCKET, int>> order;
    for (const Notification& n : seen)
        order.emplace_back(n.socket, n.event);
    EXPECT_EQ(order, (std::vector<std::pair<SOCKET, int>>{
                         {listener, FD_ACCEPT}, {0, postedMark}, {c, FD_WRITE}, {0, postedMark}}));

    handler = nullptr;
    seen.clear();
    LoopbackClient second(portOf(listener)); // waiting before the loop runs again
    PostMessage(&window, actionMessage, 0, 0);
    ASSERT_TRUE(waitForCount(listener, FD_ACCEPT, 1));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().event, postedMark);
}

// A notification posted stays queued whatever happens to its socket before it is handled.
TEST_F(PosixWinSockTest, NotificationsAlreadyPostedAreDeliveredAfterCloseOrDeregistration)
{
    const std::vector<std::pair<const char*, std::function<void(SOCKET)>>> cases = {
        {"closesocket", [&](SOCKET s) { winsock.closesocket(s); }},
        {"empty event set", [&](SOCKET s) { winsock.WSAAsyncSelect(s, &window, notifyMessage, 0); }},
    };
    for (const auto& [name, undo] : cases) {
        const SOCKET listener = listenOn();
        SOCKET c = INVALID_SOCKET;
        handler = [&](const Notification& n) {
            if (n.socket != listener || n.event != FD_ACCEPT)
                return;
            c = winsock.accept(listener, nullptr, nullptr); // posts FD_WRITE, and FD_READ for the data
            undo(c);
        };
        LoopbackClient peer(portOf(listener));
        ASSERT_TRUE(peer.send("x"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return c > 0 && count(c, FD_READ) == 1; }, waitMs)) << name;
        EXPECT_EQ(count(c, FD_WRITE), 1) << name;
        handler = nullptr;
        winsock.closesocket(listener);
    }
}

// A handler's blocking call runs a loop of its own: it delivers what the pass that ran the handler
// still held, timers, and new notifications, and the readiness it waits for ends it.
TEST_F(PosixWinSockTest, BlockingCallInAHandlerKeepsDeliveringUntilItsSocketIsReady)
{
    const SOCKET listener = listenOn();
    LoopbackClient first(portOf(listener));
    const SOCKET c1 = acceptFrom(listener);
    LoopbackClient second(portOf(listener));
    const SOCKET c2 = acceptFrom(listener);
    const SOCKET blocking = listenOn(0);
    ASSERT_GT(c2, 0);

    std::unique_ptr<LoopbackClient> awaited;
    SOCKET taken = 0;
    const QObject timers; // ends the timers with the test
    bool postedDuringCall = false;
    // Each step below only happens when the one before was delivered while the call waits.
    action = [&] {
        postedDuringCall = winsock.WSAIsBlocking();
        QTimer::singleShot(10, &timers, [&] { second.send("y"); });
    };
    handler = [&](const Notification& n) {
        if (n.socket == c2 && n.event == FD_READ)
            awaited = std::make_unique<LoopbackClient>(portOf(blocking));
        if (n.socket != c1 || n.event != FD_READ)
            return;
        PostMessage(&window, actionMessage, 0, 0);
        QTimer::singleShot(waitMs, &timers, [&] { winsock.WSACancelBlockingCall(); }); // bounds the wait
        taken = winsock.accept(blocking, nullptr, nullptr);
    };
    ASSERT_TRUE(first.send("x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return taken != 0; }, 2 * waitMs));
    EXPECT_GT(taken, 0) << "error " << winsock.WSAGetLastError();
    EXPECT_TRUE(postedDuringCall);
    EXPECT_EQ(count(c2, FD_READ), 1);
}

TEST_F(PosixWinSockTest, NonBlockingConnectEndsWithOneConnectNotification)
{
    const SOCKET listener = listenOn();
    const SOCKET refused = listenOn(0);
    const std::uint16_t closedPort = portOf(refused);
    winsock.closesocket(refused);

    struct Case
    {
        std::uint16_t port;
        int error;
        int writes; // FD_WRITE follows a completed connect only
    };
    for (const Case& c : {Case{portOf(listener), 0, 1}, Case{closedPort, WSAECONNREFUSED, 0}}) {
        const SOCKET s = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
        ASSERT_EQ(winsock.WSAAsyncSelect(s, &window, notifyMessage, allEvents), 0);
        const SOCKADDR_IN address = loopback(c.port);
        const int result = winsock.connect(s, &address, sizeof address);
        if (result != 0) {
            EXPECT_EQ(winsock.WSAGetLastError(), WSAEWOULDBLOCK) << "the outcome comes as FD_CONNECT";
        }
        ASSERT_TRUE(waitForCount(s, FD_CONNECT, 1)) << c.port;
        settle();
        EXPECT_EQ(errorOf(s, FD_CONNECT), c.error);
        EXPECT_EQ(count(s, FD_CONNECT), 1);
        EXPECT_EQ(count(s, FD_WRITE), c.writes);
    }
}

TEST_F(PosixWinSockTest, WriteIsPostedAgainOnlyAfterASendWouldBlock)
{
    const SOCKET listener = listenOn();
    LoopbackClient peer(portOf(listener));
    const SOCKET c = acceptFrom(listener);
    ASSERT_TRUE(waitForCount(c, FD_WRITE, 1));

    const std::string chunk(1 << 20, 'w');
    std::size_t sent = 0;
    int result = 0;
    for (int i = 0; i < 256 && result >= 0; ++i) {
        result = winsock.send(c, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (result > 0)
            sent += static_cast<std::size_t>(result);
    }
    ASSERT_EQ(result, SOCKET_ERROR);
    ASSERT_EQ(winsock.WSAGetLastError(), WSAEWOULDBLOCK);
    settle();
    EXPECT_EQ(count(c, FD_WRITE), 1) << "no room yet";

    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.received().size() == sent; }, waitMs));
    EXPECT_TRUE(waitForCount(c, FD_WRITE, 2));
    settle();
    EXPECT_EQ(count(c, FD_WRITE), 2);
}

// The loop's rules (platform/winsock/README.md).

// What the shared wait gathered reaches a loop that a handler of another event runs before the
// set's own turn comes (the hand-over).
TEST_F(PosixWinSockTest, ReadinessGatheredBeforeAnotherEventsLoopIsDeliveredInThatLoop)
{
    const SOCKET listener = listenOn();
    LoopbackClient peer(portOf(listener));
    const SOCKET c = acceptFrom(listener);
    ASSERT_GT(c, 0);
    settle(); // FD_WRITE delivered: nothing of the socket waits in Qt's queue

    // The data is there before the loop's next wait, which also finds the posted event ready:
    // the same turn of the loop gathers FD_READ and then runs the event's handler first.
    bool seenInNestedLoop = false;
    bool handled = false;
    ASSERT_TRUE(peer.send("x"));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            seenInNestedLoop = QTest::qWaitFor([&] { return count(c, FD_READ) >= 1; }, waitMs);
            handled = true;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled; }, 2 * waitMs));
    EXPECT_TRUE(seenInNestedLoop) << "the loop of the event's handler must deliver what the wait gathered";
    EXPECT_EQ(count(c, FD_READ), 1);
}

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

// The first engine's set is a source of GLib's main context, a second engine meanwhile keeps a
// notifier, and the source goes with its engine.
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

// Reports the shared wait gathers are held for the set's own turn, which delivers them: not one
// event reaches the window through Qt's queue for them.
TEST_F(PosixWinSockTest, GatheredNotificationsTakeNoTripThroughQtsQueue)
{
    if (!QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib"))
        GTEST_SKIP() << "Qt's loop does not run on GLib here: no shared wait";
    const SOCKET listener = listenOn();
    LoopbackClient peer(portOf(listener));
    const SOCKET c = acceptFrom(listener);
    ASSERT_GT(c, 0);
    settle();

    int queued = 0; // Qt events that reach the window
    struct Counting : QObject
    {
        int& events;
        explicit Counting(int& count) : events(count) {}
        bool eventFilter(QObject*, QEvent*) override
        {
            ++events;
            return false;
        }
    } filter(queued);
    window.installEventFilter(&filter);
    ASSERT_TRUE(peer.send("x"));
    ASSERT_TRUE(waitForCount(c, FD_READ, 1));
    window.removeEventFilter(&filter);
    EXPECT_EQ(queued, 0);
}

// When the engine stops before the set's turn came (a handler of another event cleans up),
// what it gathered is handed over and still delivered.
TEST_F(PosixWinSockTest, NotificationsGatheredBeforeTheEngineStopsAreStillDelivered)
{
    const SOCKET listener = listenOn();
    LoopbackClient peer(portOf(listener));
    const SOCKET c = acceptFrom(listener);
    ASSERT_GT(c, 0);
    settle();

    bool cleanedUp = false;
    ASSERT_TRUE(peer.send("x"));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { cleanedUp = winsock.WSACleanup() == 0; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cleanedUp; }, waitMs));
    EXPECT_TRUE(waitForCount(c, FD_READ, 1)) << "the gathered FD_READ was lost with the engine";
    WSADATA data;
    ASSERT_EQ(winsock.WSAStartup(MAKEWORD(1, 1), &data), 0); // for the fixture's cleanup
}

// A socket re-enabled inside a handler's own loop (a modal box) is armed before that loop's
// next wait, not only once the handler returns.
TEST_F(PosixWinSockTest, ASocketReenabledInsideANestedLoopIsArmedForThatLoop)
{
    const SOCKET listener = listenOn();
    LoopbackClient peer(portOf(listener));
    const SOCKET c = acceptFrom(listener);
    ASSERT_GT(c, 0);
    settle();

    const QObject timers; // ends the timer with the test
    bool boxShown = false;
    bool nextSeenInBox = false;
    handler = [&](const Notification& n) {
        if (n.socket != c || n.event != FD_READ || std::exchange(boxShown, true))
            return;
        // The box's loop reads the data (which re-enables FD_READ) and more data comes.
        QTimer::singleShot(0, &timers, [&] {
            EXPECT_EQ(receive(c, 10), "x");
            ASSERT_TRUE(peer.send("y"));
        });
        nextSeenInBox = QTest::qWaitFor([&] { return count(c, FD_READ) >= 2; }, waitMs);
    };
    ASSERT_TRUE(peer.send("x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(c, FD_READ) >= 2; }, 2 * waitMs));
    EXPECT_TRUE(nextSeenInBox) << "the socket stayed unarmed while the box was open";
}

int pollsMade = 0;
GPollFunc enginesPoll = nullptr;

int countingPoll(GPollFD* fds, unsigned int count, int timeout)
{
    ++pollsMade;
    return enginesPoll(fds, count, timeout);
}

// GLib's wake-up (a post from another thread) is passed on to GLib, which reads it: the loop
// then waits again instead of turning without rest.
TEST_F(PosixWinSockTest, GlibsWakeUpIsPassedOnSoTheLoopWaitsAfterACrossThreadPost)
{
    listenOn(); // the set in the loop's wait
    bool posted = false;
    action = [&] { posted = true; };
    std::thread([this] { PostMessage(&window, actionMessage, 0, 0); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted; }, waitMs));

    // Each wait of the loop is one call of the main context's poll function, counted here
    // around the engine's: an idle loop waits a few times, for its timers.
    pollsMade = 0;
    enginesPoll = g_main_context_get_poll_func(nullptr);
    g_main_context_set_poll_func(nullptr, &countingPoll);
    QEventLoop idle;
    QTimer::singleShot(settleMs, &idle, &QEventLoop::quit);
    idle.exec();
    g_main_context_set_poll_func(nullptr, enginesPoll);
    EXPECT_LT(pollsMade, 50) << "the loop kept polling while nothing happened";
}

// A wait on any descriptor beside the set and GLib's wake-up (a display connection, another
// notifier) is GLib's own poll, the set among its descriptors: both are served.
TEST_F(PosixWinSockTest, AnotherDescriptorInTheWaitHandsItToGlibsOwnPoll)
{
    const SOCKET listener = listenOn();
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    int pipeReads = 0;
    {
        QSocketNotifier other(ends[0], QSocketNotifier::Read);
        QObject::connect(&other, &QSocketNotifier::activated, [&] {
            char byte = 0;
            if (::read(ends[0], &byte, 1) == 1)
                ++pipeReads;
        });
        settle(); // the loop waits with the pipe among its descriptors
        ASSERT_EQ(::write(ends[1], "p", 1), 1);
        LoopbackClient peer(portOf(listener));
        EXPECT_TRUE(QTest::qWaitFor([&] { return pipeReads == 1 && count(listener, FD_ACCEPT) == 1; }, waitMs))
            << pipeReads << " pipe reads, " << count(listener, FD_ACCEPT) << " FD_ACCEPT";
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

} // namespace
