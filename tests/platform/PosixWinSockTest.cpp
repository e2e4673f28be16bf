// The WinSock stand-in on real loopback sockets: notification rules, handles, binding, blocking calls, cleanup.
#include "platform/winsock/PosixWinSock.h"
#include "platform/messages/MessageWindow.h"
#include "platform/winsock/SocketAddress.h"
#include "tests/support/DescriptorPressure.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/NetworkNamespace.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

namespace {

// Drives PosixWinSock through real loopback connections and checks both its return values and the
// messages it posts to a MessageWindow. The fixture starts the layer, records notifications in
// seen and can run a test's handler or action from within the dispatch. Tests typically wait on
// counts in that record while Qt's event loop runs, then let it settle to show that nothing more
// comes. Cases that change process-wide state, such as descriptor limits, the network namespace or
// quitting the application, run in a child process through EXPECT_EXIT and report by exit code and
// a line on stderr.
constexpr UINT notifyMessage = WM_USER + 7; // not WM_USER, so the message number is seen to be carried
constexpr UINT actionMessage = WM_USER + 100;
constexpr long allEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
// Upper bound in milliseconds for something that should happen; a wait ends as soon as its
// condition holds, so a large value costs time only in a failing test.
constexpr int waitMs = 5000;
constexpr int settleMs = 150; // long enough for a wrongly repeated notification to show

// One dispatched notifyMessage, unpacked as WinSock packs it: the handle travels in wParam, the
// event in the low word of lParam and the error in the high word.
struct Notification
{
    SOCKET socket;
    int event;
    int error;
};

class PosixWinSockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This start-up is paired with the cleanup in TearDown, so a test that ends it early has
        // to start the layer again before it returns.
        WSADATA data;
        ASSERT_EQ(winsock.WSAStartup(MAKEWORD(1, 1), &data), 0);
        // Runs only while an event loop dispatches, be it a wait of the test or the loop inside a
        // blocking call. Between those, messages stay queued and seen does not change.
        window.setProcedure([this](UINT msg, WPARAM wParam, LPARAM lParam) {
            if (msg == notifyMessage) {
                // Recorded before the handler runs, so a handler that starts a nested loop has its
                // own notification in the record ahead of those that the loop delivers.
                seen.push_back({static_cast<SOCKET>(wParam), LOWORD(lParam), HIWORD(lParam)});
                // The handler gets a reference into seen. It must read what it needs before it
                // makes a call that dispatches messages, because a further push_back may move the
                // elements.
                if (handler)
                    handler(seen.back());
            } else if (msg == actionMessage && action) {
                action();
            }
        });
    }

    void TearDown() override { winsock.WSACleanup(); }

    // Takes the port in host order and stores it in network order; portOf does the reverse. Port 0
    // makes the kernel choose a free port at bind.
    SOCKADDR_IN loopback(std::uint16_t port)
    {
        SOCKADDR_IN address;
        address.sin_family = AF_INET_WS;
        address.sin_port = htons(port);
        address.sin_addr = winsock.inet_addr("127.0.0.1");
        return address;
    }

    // A listening socket on a free loopback port, registered for `events` unless they are 0.
    SOCKET listenOn(long events = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE, std::uint16_t port = 0)
    {
        const SOCKET s = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
        const SOCKADDR_IN address = loopback(port);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // stand in a function that has a result.
        EXPECT_EQ(winsock.bind(s, &address, sizeof address), 0);
        EXPECT_EQ(winsock.listen(s, 5), 0);
        // Registering also makes a socket non-blocking. With 0 the listener stays blocking, so an
        // accept on it waits for a connection, and the sockets it accepts are blocking too.
        if (events != 0) {
            EXPECT_EQ(winsock.WSAAsyncSelect(s, &window, notifyMessage, events), 0);
        }
        return s;
    }

    // The socket must be bound by now. For one bound to port 0 this gives the port that the kernel
    // chose, in host order.
    std::uint16_t portOf(SOCKET s)
    {
        SOCKADDR_IN address;
        int length = sizeof address;
        winsock.getsockname(s, &address, &length);
        return ntohs(address.sin_port);
    }

    // Counts what was dispatched, not what is still queued, so the number can only grow while an
    // event loop runs.
    int count(SOCKET s, int event) const
    {
        return static_cast<int>(std::count_if(
            seen.begin(), seen.end(), [&](const Notification& n) { return n.socket == s && n.event == event; }));
    }
    // The error of the first `event` posted for `s`, -1 when none was.
    int errorOf(SOCKET s, int event) const
    {
        const auto found = std::find_if(seen.begin(), seen.end(),
                                        [&](const Notification& n) { return n.socket == s && n.event == event; });
        return found == seen.end() ? -1 : found->error;
    }
    bool any(SOCKET s) const
    {
        return std::any_of(seen.begin(), seen.end(), [&](const Notification& n) { return n.socket == s; });
    }
    // Runs the event loop until the count is reached. A surplus passes here because the test is
    // >=; the tests catch it by comparing the exact count after settle.
    bool waitForCount(SOCKET s, int event, int wanted)
    {
        return QTest::qWaitFor([&] { return count(s, event) >= wanted; }, waitMs);
    }
    // Has to run the event loop and not merely sleep: a surplus notification shows in seen only
    // once it is dispatched.
    static void settle() { QTest::qWait(settleMs); }

    // Accepts the connection that a peer made to the registered listener `s`.
    SOCKET acceptFrom(SOCKET s)
    {
        // The count covers the whole record, so a second call for the same listener finds it
        // already at 1 and does not wait. That client must be connected before the call.
        EXPECT_TRUE(waitForCount(s, FD_ACCEPT, 1));
        return winsock.accept(s, nullptr, nullptr);
    }

    // Makes one recv of at most length bytes. End of stream (0) and an error (-1) both come back
    // as an empty string, since the result is clamped to 0; a test that must tell them apart has
    // to call recv itself.
    std::string receive(SOCKET s, int length)
    {
        std::string buffer(static_cast<std::size_t>(length), '\0');
        const int got = winsock.recv(s, buffer.data(), length, 0);
        buffer.resize(static_cast<std::size_t>(std::max(got, 0)));
        return buffer;
    }

    PosixWinSock winsock;
    MessageWindow window;
    // Grows through the whole test unless the test clears it, so counts are totals since the start
    // or the last clear.
    std::vector<Notification> seen;
    std::function<void()> action;                     // run when actionMessage is dispatched
    std::function<void(const Notification&)> handler; // run for each notification once it is recorded
};

// FD_READ is announced once and then held back until a recv, which announces again only if data is
// left. Here "abc" gives 1 and "def" adds none; a recv of 2 leaves 4 of the 6 bytes, which gives
// 2; the recv that empties the socket adds none, and "g" gives 3.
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
    // The loop has to run on after the first notification, otherwise one for the second client
    // might merely not have been dispatched yet.
    settle();
    EXPECT_EQ(count(listener, FD_ACCEPT), 1) << "a second waiting connection must not post before accept";

    SOCKADDR_IN peerAddress;
    int length = sizeof peerAddress;
    const SOCKET a = winsock.accept(listener, &peerAddress, &length);
    ASSERT_GT(a, 0);
    // accept writes back the size of the record it filled, 16 bytes for IPv4.
    EXPECT_EQ(length, 16);
    EXPECT_EQ(peerAddress.sin_family, AF_INET_WS);
    // Connections are taken in the order they were made, so the first accept must give the first
    // client; its port tells the two apart.
    EXPECT_EQ(ntohs(peerAddress.sin_port), first.localPort());
    ASSERT_TRUE(waitForCount(listener, FD_ACCEPT, 2)) << "accept re-enables FD_ACCEPT, another connection waits";

    const SOCKET b = winsock.accept(listener, nullptr, nullptr);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    // The listener is registered and thus non-blocking, so an accept with an empty queue fails at
    // once instead of waiting.
    EXPECT_EQ(winsock.accept(listener, nullptr, nullptr), INVALID_SOCKET) << "nothing waits";
    EXPECT_EQ(winsock.WSAGetLastError(), WSAEWOULDBLOCK);
    settle();
    EXPECT_EQ(count(listener, FD_ACCEPT), 2);
}

// Nothing here calls WSAAsyncSelect for the accepted socket. Its notifications show that accept
// passes on the listener's window, message number and event set.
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
    // Once the close was dispatched, a wrongly posted FD_WRITE from the accept has had its chance
    // as well; settle then covers later ones.
    ASSERT_TRUE(waitForCount(d, FD_CLOSE, 1));
    settle();
    EXPECT_EQ(count(d, FD_WRITE) + count(d, FD_READ), 0);
}

// The peer sends and closes before anything is read, so the data and the end of the stream wait
// together. Of the 10 bytes in "last words" the first recv takes 4 and leaves 6, which brings the
// second FD_READ. The next recv takes those 6, and only then may FD_CLOSE be posted.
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
    // At the end of the stream recv returns 0, seen here as an empty string. That read must not
    // bring another FD_CLOSE or FD_READ.
    EXPECT_EQ(receive(c, 100), "");
    settle();
    EXPECT_EQ(count(c, FD_CLOSE), 1) << "posted once";
    EXPECT_EQ(count(c, FD_READ), 2);
}

// An aborted connection reports its reason in the error word of FD_CLOSE, where an orderly end
// gives 0. It too is reported once.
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
    // The FD_WRITE from the accept is taken out of the queue first. A message already posted is
    // still delivered after deregistration and would otherwise be counted as a new one below.
    ASSERT_TRUE(waitForCount(c, FD_WRITE, 1));

    EXPECT_EQ(winsock.WSAAsyncSelect(c, &window, notifyMessage, 0), 0);
    EXPECT_EQ(winsock.WSAAsyncSelect(listener, &window, notifyMessage, 0), 0);
    // From here on the record holds only what comes after both registrations were removed, so
    // any() needs no counts to compare with.
    seen.clear();
    ASSERT_TRUE(peer.send("ignored"));
    peer.close();
    LoopbackClient another(portOf(listener));
    // The kernel completes a connection into the listener's queue without an accept, so this
    // client is connected although the listener stays silent.
    ASSERT_TRUE(another.connected());
    settle();
    EXPECT_FALSE(any(c));
    EXPECT_FALSE(any(listener));
    EXPECT_EQ(receive(c, 100), "ignored") << "the socket itself still works, non-blocking";
}

// Here the data is in the socket before the accept, so its FD_READ stems from the accept and not
// from a later arrival. It must count as the pending announcement, or "def" would bring a second
// one before any recv.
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
    // Reads two bytes at a time on purpose, so that "abcde" needs several recv calls and each
    // notification after the first depends on the recv before it.
    handler = [&](const Notification& n) {
        if (n.event == FD_ACCEPT)
            c = winsock.accept(listener, nullptr, nullptr);
        else if (n.event == FD_READ)
            received += receive(n.socket, 2);
    };
    LoopbackClient peer(portOf(listener));
    ASSERT_TRUE(peer.send("abcde"));
    peer.close(); // all of it waits before the loop runs

    // c stays INVALID_SOCKET until the handler has accepted, and the c > 0 check keeps the wait
    // from looking up events of a handle that does not exist yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c > 0 && count(c, FD_CLOSE) == 1; }, waitMs));
    EXPECT_EQ(received, "abcde");
    // The reads give "ab", "cd" and "e". The first FD_READ comes with the accept, the second and
    // third because 3 bytes and then 1 were left; the last recv empties the socket and lets
    // FD_CLOSE follow.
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
    // Handle 0 with event -1 marks a dispatched actionMessage in the same record. LOWORD yields 0
    // to 65535, so no real notification can look like it.
    constexpr int postedMark = -1;
    action = [&] { seen.push_back({0, postedMark, 0}); };
    const SOCKET listener = listenOn();
    SOCKET c = INVALID_SOCKET;
    handler = [&](const Notification& n) {
        if (n.event != FD_ACCEPT)
            return;
        // The accept stands between two posts because it causes an FD_WRITE for the new
        // connection. With one common queue the record must show mark, FD_WRITE, mark; a separate
        // queue for notifications would bring the two marks together.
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

    // Without the handler nothing accepts the next connection and no further marks are posted,
    // which leaves one FD_ACCEPT and one mark to compare.
    handler = nullptr;
    seen.clear();
    LoopbackClient second(portOf(listener)); // waiting before the loop runs again
    // The connection is older than this message, but its notification is posted only when the
    // event loop notices it, so the mark has to come first.
    PostMessage(&window, actionMessage, 0, 0);
    ASSERT_TRUE(waitForCount(listener, FD_ACCEPT, 1));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().event, postedMark);
}

// A notification posted stays queued whatever happens to its socket before it is handled.
TEST_F(PosixWinSockTest, NotificationsAlreadyPostedAreDeliveredAfterCloseOrDeregistration)
{
    // The two ways to end a registration. Each round makes its own listener and connection, and
    // handles are not reused, so the counts of one round cannot mix with those of the other.
    const std::vector<std::pair<const char*, std::function<void(SOCKET)>>> cases = {
        {"closesocket", [&](SOCKET s) { winsock.closesocket(s); }},
        {"empty event set", [&](SOCKET s) { winsock.WSAAsyncSelect(s, &window, notifyMessage, 0); }},
    };
    for (const auto& [name, undo] : cases) {
        const SOCKET listener = listenOn();
        SOCKET c = INVALID_SOCKET;
        handler = [&](const Notification& n) {
            // Lets only the accept of this round's listener through; the FD_WRITE and FD_READ of
            // the accepted socket are just recorded.
            if (n.socket != listener || n.event != FD_ACCEPT)
                return;
            c = winsock.accept(listener, nullptr, nullptr); // posts FD_WRITE, and FD_READ for the data
            undo(c);
        };
        LoopbackClient peer(portOf(listener));
        ASSERT_TRUE(peer.send("x"));
        // Waiting for FD_READ is enough: the accept posts FD_WRITE ahead of it, so that one is
        // already in the record when it is checked next.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c > 0 && count(c, FD_READ) == 1; }, waitMs)) << name;
        EXPECT_EQ(count(c, FD_WRITE), 1) << name;
        // The handler refers to this round's local variables and must be gone before they are.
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
    // The listener's count is already 1 from the first client, so this accepts at once; it works
    // because the second client is connected by then.
    const SOCKET c2 = acceptFrom(listener);
    const SOCKET blocking = listenOn(0);
    ASSERT_GT(c2, 0);

    std::unique_ptr<LoopbackClient> awaited;
    // 0 means that accept has not returned. A connection gives a positive handle and a failure
    // gives -1, so the wait below ends on either outcome.
    SOCKET taken = 0;
    const QObject timers; // ends the timers with the test
    bool postedDuringCall = false;
    // Each step below only happens when the one before was delivered while the call waits.
    action = [&] {
        postedDuringCall = winsock.WSAIsBlocking();
        QTimer::singleShot(10, &timers, [&] { second.send("y"); });
    };
    // The steps form a chain. "x" brings FD_READ for c1, whose handler posts the action and enters
    // accept. The waiting call dispatches the action, which starts a timer; the timer sends "y",
    // whose FD_READ for c2 makes the client that accept waits for. If the nested loop left out
    // messages, timers or notifications, the chain would stop there.
    handler = [&](const Notification& n) {
        // This branch runs in a nested call of the handler, while the call for c1 further down is
        // still waiting in accept.
        if (n.socket == c2 && n.event == FD_READ)
            awaited = std::make_unique<LoopbackClient>(portOf(blocking));
        if (n.socket != c1 || n.event != FD_READ)
            return;
        PostMessage(&window, actionMessage, 0, 0);
        QTimer::singleShot(waitMs, &timers, [&] { winsock.WSACancelBlockingCall(); }); // bounds the wait
        taken = winsock.accept(blocking, nullptr, nullptr);
    };
    ASSERT_TRUE(first.send("x"));
    // Twice waitMs, because the cancelling timer may use up one waitMs before accept gives up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return taken != 0; }, 2 * waitMs));
    EXPECT_GT(taken, 0) << "error " << winsock.WSAGetLastError();
    // Shows that the action ran inside the blocking call and not after it, since the flag was read
    // from WSAIsBlocking at that moment.
    EXPECT_TRUE(postedDuringCall);
    EXPECT_EQ(count(c2, FD_READ), 1);
}

TEST_F(PosixWinSockTest, HandlesAreNeverReusedAndDeadHandlesFailWithNotSocket)
{
    const SOCKET closed = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    ASSERT_GT(closed, 0);
    ASSERT_EQ(winsock.closesocket(closed), 0);
    const SOCKET next = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    EXPECT_NE(next, closed) << "the descriptor is reused by the kernel, the handle must not be";

    const SOCKADDR_IN address = loopback(0);
    char buffer[8] = {};
    unsigned long argument = 0;
    const LINGER abortive{1, 0};
    // The arguments besides the handle are well formed, so that WSAENOTSOCK can come only from the
    // check of the handle. A function that takes a handle belongs in this table.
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
        // INVALID_SOCKET never was a handle and closed once was; both must be refused in the same
        // way, even though the kernel may have given the old descriptor to next.
        for (const SOCKET dead : {INVALID_SOCKET, closed}) {
            // Cleared so that the code left by the previous call cannot satisfy the check.
            winsock.WSASetLastError(0);
            // accept fails with INVALID_SOCKET and the others with SOCKET_ERROR; both are -1, so
            // one comparison serves the whole table.
            EXPECT_EQ(call(dead), SOCKET_ERROR) << name << " on " << dead;
            EXPECT_EQ(winsock.WSAGetLastError(), WSAENOTSOCK) << name << " on " << dead;
        }
    }
}

// Moves the counter close to its end instead of opening sockets until it gets there. From max - 1
// the next handles are max - 1 and max; the search then starts again at 1, passes over 1 and 2,
// which are open, and gives 3.
TEST_F(PosixWinSockTest, HandlesWrapToOneAfterTheLargestAndSkipThoseStillInUse)
{
    const SOCKET first = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    const SOCKET second = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    ASSERT_EQ(first, 1);
    ASSERT_EQ(second, 2);
    winsock.setNextHandle(std::numeric_limits<SOCKET>::max() - 1);
    EXPECT_EQ(winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0), std::numeric_limits<SOCKET>::max() - 1);
    const SOCKET largest = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    EXPECT_EQ(largest, std::numeric_limits<SOCKET>::max());
    EXPECT_EQ(winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0), 3) << "1 and 2 are still open";

    ASSERT_EQ(winsock.closesocket(first), 0);
    // The counter now stands on a handle that is open, so the wrap has to happen during the search
    // itself and not just when the counter is advanced.
    winsock.setNextHandle(std::numeric_limits<SOCKET>::max());
    EXPECT_EQ(winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0), 1) << "the largest is in use, 1 is free again";

    // A wrapped handle works like any other: the largest one serves a connection.
    const SOCKADDR_IN address = loopback(0);
    // Only the handle's value is unusual here; binding, listening and posting must find the socket
    // by it, and wParam must carry it to the window unharmed.
    ASSERT_EQ(winsock.bind(largest, &address, sizeof address), 0);
    ASSERT_EQ(winsock.listen(largest, 5), 0);
    ASSERT_EQ(winsock.WSAAsyncSelect(largest, &window, notifyMessage, FD_ACCEPT), 0);
    LoopbackClient peer(portOf(largest));
    EXPECT_TRUE(waitForCount(largest, FD_ACCEPT, 1));
}

// Uses no fixture because the mapping needs no start-up. Several errno values may share a code, as
// EPERM and EACCES do with 10013, and one without a counterpart, even 0, falls back to 10022.
TEST(WinSockErrors, ErrnoValuesMapToTheirCodeAndCodesToTheirText)
{
    struct Row
    {
        int error;
        int code;
        const char* text;
    };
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

TEST_F(PosixWinSockTest, CallsRefuseBadArgumentsAndWrongStatesWithWinSocksCodes)
{
    // The sockets below are brought into the states the rows ask for: listening, connected, shut
    // down for sending, untouched, and registered with a connect under way.
    const SOCKET listener = listenOn(0);
    LoopbackClient peer(portOf(listener));
    const SOCKET c = winsock.accept(listener, nullptr, nullptr);
    ASSERT_GT(c, 0);
    // This listener is blocking, so a client has to be there before the accept or the test would
    // hang.
    LoopbackClient other(portOf(listener));
    const SOCKET halfShut = winsock.accept(listener, nullptr, nullptr);
    // 1 closes the sending half only, so a later send must fail with WSAESHUTDOWN and not as if
    // the socket were unconnected.
    ASSERT_EQ(winsock.shutdown(halfShut, 1), 0);
    const SOCKET idle = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    const SOCKET registered = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    ASSERT_EQ(winsock.WSAAsyncSelect(registered, &window, notifyMessage, allEvents), 0);
    const SOCKADDR_IN target = loopback(portOf(listener));
    ASSERT_EQ(winsock.connect(registered, &target, sizeof target), SOCKET_ERROR);
    ASSERT_EQ(winsock.WSAGetLastError(), WSAEWOULDBLOCK); // connecting until the event loop runs

    SOCKADDR_IN otherFamily = target;
    otherFamily.sin_family = 17; // neither IPv4 nor IPv6
    SOCKADDR_IN ipv6Family = target;
    ipv6Family.sin_family = AF_INET6_WS; // an IPv6 record is longer than this one
    SOCKADDR_IN address;
    // Half of the 16-byte IPv4 record, so accept has a place for the address but too short a
    // length.
    int shortLength = 8;
    int length = sizeof address;
    char buffer[8] = {};
    // As input, 0 asks FIONBIO_WS for blocking mode, which a registered socket must refuse; after
    // the rows the same variable receives the byte count of FIONREAD_WS.
    unsigned long argument = 0;
    const LINGER linger{1, 0};
    const int on = 1;
    WSADATA data;
    struct Row
    {
        const char* name;
        std::function<int()> call; // its result; every row must give SOCKET_ERROR, or the code for WSAStartup
        int code;
    };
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
    // No event loop may run before the rows are done. It would complete the connect on registered,
    // and a second connect would then no longer give WSAEALREADY.
    for (const Row& row : rows) {
        winsock.WSASetLastError(0);
        const int result = row.call();
        EXPECT_EQ(result, row.code == WSAVERNOTSUPPORTED ? row.code : SOCKET_ERROR) << row.name;
        // The WSAStartup row returns its code directly and must set the last error as well, so
        // this check holds for it too.
        EXPECT_EQ(winsock.WSAGetLastError(), row.code) << row.name;
    }

    // The bytes may reach the other end a little after the send, hence the repeated question.
    // Running the loop is harmless now that the rows are through.
    ASSERT_TRUE(peer.send("abc"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return winsock.ioctlsocket(c, FIONREAD_WS, &argument) == 0 && argument == 3; }, waitMs))
        << "FIONREAD counts the bytes waiting";
}

// Without a route the system fails a connect at once; WinSock reports that as the connect's outcome.
TEST_F(PosixWinSockTest, UnreachableNetworkIsTheConnectsOutcome)
{
    if (!privateNetworkAvailable())
        GTEST_SKIP() << "no private network namespace allowed here";
    // The child alone enters the private network, so the other tests keep theirs; exit code 4
    // marks a failed set-up. The non-blocking connect first says 10035, like one still under way,
    // and the real error 10051 follows in FD_CONNECT. The blocking connect has no later message
    // and gives 10051 itself.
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

// A process out of descriptors: socket and accept fail with "Too many open files", and the layer goes on.
TEST_F(PosixWinSockTest, OutOfDescriptorsSocketAndAcceptFailWithTooManyOpenFiles)
{
    // The lowered limit must not reach other tests, so this runs in a child; exit code 4 marks a
    // failed set-up. dup returns the lowest free descriptor: if that is 7, the limit becomes 8 and
    // the numbers 0 to 7 are all in use. Closing it again lets the last accept take the connection
    // that was waiting all along, which shows that the failed accept did not lose it.
    EXPECT_EXIT(
        {
            const SOCKET listener = listenOn(0);
            LoopbackClient peer(portOf(listener));
            // With the limit just above the lowest free descriptor and that one taken, none is left below it.
            const int taken = ::dup(0);
            rlimit limit{};
            limit.rlim_cur = static_cast<rlim_t>(taken + 1);
            limit.rlim_max = limit.rlim_cur;
            if (taken < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                std::_Exit(4);
            const SOCKET s = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
            const int socketError = winsock.WSAGetLastError();
            const SOCKET a = winsock.accept(listener, nullptr, nullptr);
            const int acceptError = winsock.WSAGetLastError();
            ::close(taken);
            const SOCKET b = winsock.accept(listener, nullptr, nullptr);
            std::fprintf(stderr, "socket %d %d, accept %d %d, then %s\n", s, socketError, a, acceptError,
                         b > 0 ? "accepted" : "failed");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "socket -1 10024, accept -1 10024, then accepted");
}

// How many descriptors the process could still open.
std::size_t freeDescriptors()
{
    std::vector<int> taken;
    // Opens until the system refuses, which is the only direct way to learn the number. The
    // descriptors are closed before returning, so the count changes nothing and two readings can
    // be compared.
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY))
        taken.push_back(fd);
    for (const int fd : taken)
        ::close(fd);
    return taken.size();
}

// Out of descriptors, the layer's reserve goes to the program, and no socket takes it back while too few are free.
TEST_F(PosixWinSockTest, OutOfDescriptorsTheReserveIsLeftToTheProgram)
{
    // The order matters. With nothing left, the first socket fails and thereby gives up the
    // reserve, which frees at least 8 descriptors. The second socket must fail too and leave that
    // number unchanged. Once the program's share is used up as well, the service lookup has to
    // report 10024 and not an unknown service. After the pressure is released, a socket can be
    // made again. The texts in the printed line tell which step went wrong.
    EXPECT_EXIT(
        {
            const int probe = ::open("/dev/null", O_RDONLY);
            ::close(probe);
            DescriptorPressure pressure(static_cast<rlim_t>(probe + 16));
            pressure.exhaust();
            const SOCKET first = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
            const int firstError = winsock.WSAGetLastError();
            const std::size_t freed = freeDescriptors();
            const SOCKET second = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
            const int secondError = winsock.WSAGetLastError();
            const std::size_t stillFree = freeDescriptors();
            pressure.exhaust(); // the program's share as well
            const bool serviceFound = winsock.getservbyname("finger", "tcp").has_value();
            const int serviceError = winsock.WSAGetLastError();
            pressure.release();
            const SOCKET third = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
            std::fprintf(stderr, "socket %d %d, %s, socket %d %d, %s, service %s %d, then %s\n", first, firstError,
                         freed >= 8 ? "reserve freed" : "nothing freed", second, secondError,
                         stillFree == freed ? "still free" : "taken", serviceFound ? "found" : "none", serviceError,
                         third > 0 ? "made" : "failed");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "socket -1 10024, reserve freed, socket -1 10024, still free, service none 10024, then made");
}

// What the reserve leaves to the program is enough for Qt's pool to start all its threads (painting
// uses them), each of which needs a wake-up descriptor: the event loop aborts the program without one.
TEST_F(PosixWinSockTest, OutOfDescriptorsTheReserveLetsQtsPoolStartEveryThread)
{
    // The socket call is there for its failure, which makes the layer give up its reserve; exit
    // code 3 means that it succeeded and the test's premise does not hold. The number of threads
    // comes from the pool, so the reserve has to suffice for the machine that runs the test.
    EXPECT_EXIT(
        {
            const int probe = ::open("/dev/null", O_RDONLY);
            ::close(probe);
            DescriptorPressure pressure(static_cast<rlim_t>(probe + 16));
            pressure.exhaust();
            if (winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0) != INVALID_SOCKET)
                std::_Exit(3);
            QThreadPool pool;
            const int threads = pool.maxThreadCount();
            std::atomic<int> running = 0;
            for (int i = 0; i < threads; ++i) {
                // The count is only ever raised, so a task that ends early does not lower what the
                // others wait for. The 2000 turns bound the hold, so that waitForDone returns even
                // if a thread is missing.
                pool.start([&running, threads] {
                    ++running;
                    // Each holds its thread until all run, so the pool must start every one.
                    for (int waited = 0; running < threads && waited < 2000; ++waited)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
            }
            pool.waitForDone();
            std::fprintf(stderr, "%s\n", running == threads ? "every thread ran" : "some did not run");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "every thread ran");
}

TEST_F(PosixWinSockTest, BlockingConnectWaitsForItsOutcome)
{
    const SOCKET listener = listenOn();
    const SOCKET refused = listenOn(0);
    // The port is noted while the socket is bound. After the close nothing listens there, so a
    // connect to it is refused at once.
    const std::uint16_t closedPort = portOf(refused);
    winsock.closesocket(refused);

    const SOCKET good = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    const SOCKADDR_IN open = loopback(portOf(listener));
    // Nothing accepts this connection: the kernel completes it into the listener's queue, and that
    // is enough for connect to return 0.
    EXPECT_EQ(winsock.connect(good, &open, sizeof open), 0);
    EXPECT_EQ(winsock.send(good, "x", 1, 0), 1) << "connected when connect returns";

    const SOCKET bad = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    const SOCKADDR_IN closed = loopback(closedPort);
    EXPECT_EQ(winsock.connect(bad, &closed, sizeof closed), SOCKET_ERROR);
    EXPECT_EQ(winsock.WSAGetLastError(), WSAECONNREFUSED);
    settle();
    // The listener is registered and does post its FD_ACCEPT, so the check names the two
    // connecting sockets instead of asking for an empty record.
    EXPECT_FALSE(any(good) || any(bad)) << "blocking sockets post nothing";
}

TEST_F(PosixWinSockTest, PortHeldOnlyByTimeWaitCanBeBoundAgainButNotOneThatListens)
{
    const SOCKET listener = listenOn();
    const std::uint16_t port = portOf(listener);
    {
        LoopbackClient peer(port);
        const SOCKET c = acceptFrom(listener);
        ASSERT_EQ(winsock.closesocket(c), 0); // this side closes first, so it is the one left in TIME_WAIT
        // The peer has to see this side's close before the block ends and destroys it, otherwise
        // the ends could close in the other order and TIME_WAIT would fall to the peer.
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.received().empty() && peer.closedByOther(); }, waitMs));
    }
    const SOCKET second = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    const SOCKADDR_IN address = loopback(port);
    EXPECT_EQ(winsock.bind(second, &address, sizeof address), SOCKET_ERROR) << "the port still listens";
    EXPECT_EQ(winsock.WSAGetLastError(), WSAEADDRINUSE);
    // From here on the port must be held by TIME_WAIT alone; with the listener still open the
    // binds below would fail for the wrong reason.
    ASSERT_EQ(winsock.closesocket(listener), 0);

    // Without the layer's setting the port would stay taken for a minute.
    const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in posix{};
    posix.sin_family = AF_INET;
    posix.sin_port = htons(port);
    posix.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The control for the bind that follows. A plain socket without SO_REUSEADDR is refused while
    // a connection in TIME_WAIT holds the port, so this failure proves that the layer's success
    // below is due to its own setting.
    EXPECT_NE(::bind(plain, reinterpret_cast<const sockaddr*>(&posix), sizeof posix), 0)
        << "no TIME_WAIT connection left";
    ::close(plain);

    const SOCKET again = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    EXPECT_EQ(winsock.bind(again, &address, sizeof address), 0);
    EXPECT_EQ(winsock.listen(again, 5), 0);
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
    // The completed connect gives FD_CONNECT with error 0 and then one FD_WRITE. The refused one
    // gives FD_CONNECT with WSAECONNREFUSED and no FD_WRITE.
    for (const Case& c : {Case{portOf(listener), 0, 1}, Case{closedPort, WSAECONNREFUSED, 0}}) {
        const SOCKET s = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
        ASSERT_EQ(winsock.WSAAsyncSelect(s, &window, notifyMessage, allEvents), 0);
        const SOCKADDR_IN address = loopback(c.port);
        const int result = winsock.connect(s, &address, sizeof address);
        // On loopback the connect may be settled at once or still be under way. Either result is
        // accepted, since FD_CONNECT has to come in both cases.
        if (result != 0) {
            EXPECT_EQ(winsock.WSAGetLastError(), WSAEWOULDBLOCK) << "the outcome comes as FD_CONNECT";
        }
        ASSERT_TRUE(waitForCount(s, FD_CONNECT, 1)) << c.port;
        // FD_WRITE and a repeated FD_CONNECT would come after the first notification, so the exact
        // counts are taken only after this pause.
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
    // The FD_WRITE that comes with the accept is taken first, so that a count of 2 later can only
    // stem from the blocked send.
    ASSERT_TRUE(waitForCount(c, FD_WRITE, 1));

    const std::string chunk(1 << 20, 'w');
    std::size_t sent = 0;
    int result = 0;
    // Offers 1 MiB at a time until a send fails, at most 256 MiB, while the peer reads nothing. A
    // send may take less than it was offered, so sent adds up the results and not the chunk sizes.
    for (int i = 0; i < 256 && result >= 0; ++i) {
        result = winsock.send(c, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (result > 0)
            sent += static_cast<std::size_t>(result);
    }
    // If the buffers took everything, no send would have blocked and the rest of the test would
    // prove nothing, hence the fatal check.
    ASSERT_EQ(result, SOCKET_ERROR);
    ASSERT_EQ(winsock.WSAGetLastError(), WSAEWOULDBLOCK);
    settle();
    EXPECT_EQ(count(c, FD_WRITE), 1) << "no room yet";

    // Reading at the other end makes the room again. The byte count has to match exactly, which
    // also shows that the send that failed passed nothing on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.received().size() == sent; }, waitMs));
    EXPECT_TRUE(waitForCount(c, FD_WRITE, 2));
    settle();
    EXPECT_EQ(count(c, FD_WRITE), 2);
}

// Each blocking call waits while messages are dispatched, and a cancel from a handler ends it with 10004.
TEST_F(PosixWinSockTest, BlockingCallsDispatchAndEndWithInterruptedWhenCancelled)
{
    const SOCKET listener = listenOn(0);
    LoopbackClient peer(portOf(listener));
    const SOCKET idle = winsock.accept(listener, nullptr, nullptr);
    ASSERT_GT(idle, 0);
    const std::string large(32 << 20, 'b'); // more than the loopback buffers hold while the peer reads nothing
    std::string buffer(16, '\0');
    // The lookup takes 300 ms, so the cancel that was posted beforehand is dispatched while the
    // answer is still outstanding.
    winsock.setHostLookup([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::optional<HostAddresses>(HostAddresses{"slow", {ipv4Address(0x0100007Fu)}});
    });

    // The first three wait for a socket and the last for a lookup. Each entry returns true when
    // its call failed as it should.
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
            // Cancelling from inside the dispatch only asks the call to end; the call itself
            // returns once control is back in its loop.
            EXPECT_EQ(winsock.WSACancelBlockingCall(), 0) << name;
        };
        // Posted before the call begins. No loop runs in between, so the message can be dispatched
        // only by the call's own waiting.
        PostMessage(&window, actionMessage, 0, 0);
        EXPECT_TRUE(call()) << name << " must fail once cancelled";
        EXPECT_EQ(winsock.WSAGetLastError(), WSAEINTR) << name;
        EXPECT_TRUE(blockingSeen) << name << ": the message must be dispatched while the call waits";
        // The state must be cleared after a cancel, or the next round's call would be refused as a
        // second blocking call.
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
        // Holds the error code of the nested call, or 0 if it did not fail. A nested accept that
        // waited for its own connection would never return, as no client connects to other.
        nested = winsock.accept(other, nullptr, nullptr) == INVALID_SOCKET ? winsock.WSAGetLastError() : 0;
        nestedLookup = !winsock.gethostbyname("localhost") ? winsock.WSAGetLastError() : 0;
        // Made last, because this connection is what ends the outer accept; the nested calls must
        // be tried while that one still waits.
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
    // Three endings are told apart. Exit code 0 with the printed line is the expected one, 3 means
    // that the application's loop ended before the accept reported, and the alarm's signal means
    // that the call never gave up.
    EXPECT_EXIT(
        {
            ::alarm(10); // a call that keeps waiting ends the test by the signal instead of hanging it
            const SOCKET listener = listenOn(0);
            action = [] { QCoreApplication::quit(); };
            QTimer::singleShot(0, [&] { // the call waits inside the application's own loop, as in a program
                // Posted from within the application's loop, so that accept's nested loop
                // dispatches it and the quit meets both loops running.
                PostMessage(&window, actionMessage, 0, 0);
                const SOCKET s = winsock.accept(listener, nullptr, nullptr);
                std::fprintf(stderr, "accept gave %d with error %d\n", s, winsock.WSAGetLastError());
                // Leaves from inside the callback, before control returns to exec and the exit
                // code 3 after it.
                std::_Exit(0);
            });
            QCoreApplication::exec();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "accept gave -1 with error 10004");
}

TEST_F(PosixWinSockTest, LastCleanupClosesEverySocket)
{
    WSADATA data;
    // A second start-up on top of the one in SetUp. Start-ups are counted, so the first cleanup
    // below must leave the sockets alone and the second must close them.
    ASSERT_EQ(winsock.WSAStartup(MAKEWORD(1, 1), &data), 0);
    const SOCKET listener = listenOn();
    const std::uint16_t port = portOf(listener);
    LoopbackClient peer(port);
    const SOCKET c = acceptFrom(listener);
    ASSERT_GT(c, 0);

    ASSERT_EQ(winsock.WSACleanup(), 0);
    // The two are the listener and the accepted connection; the clients' sockets do not belong to
    // the layer.
    EXPECT_EQ(winsock.openSockets(), 2u) << "another start-up is still in force";
    ASSERT_EQ(winsock.WSACleanup(), 0);
    EXPECT_EQ(winsock.openSockets(), 0u);
    // The peer sees the end of the stream although nobody called closesocket, so the cleanup
    // closed the connection's descriptor and did not just forget the handle.
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.received().empty() && peer.closedByOther(); }, waitMs));
    LoopbackClient late(port);
    EXPECT_FALSE(late.connected()) << "the listening descriptor is closed";

    EXPECT_EQ(winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0), INVALID_SOCKET);
    EXPECT_EQ(winsock.WSAGetLastError(), WSANOTINITIALISED);
    // The socket call above left the same code, so it is cleared to show that getservbyname sets
    // it itself.
    winsock.WSASetLastError(0);
    EXPECT_FALSE(winsock.getservbyname("finger", "tcp"));
    EXPECT_EQ(winsock.WSAGetLastError(), WSANOTINITIALISED) << "the databases need a start-up too";
    // With no start-up in force a further cleanup must fail and leave the count at zero, or the
    // start-up that follows would not take effect.
    EXPECT_EQ(winsock.WSACleanup(), SOCKET_ERROR);
    ASSERT_EQ(winsock.WSAStartup(MAKEWORD(1, 1), &data), 0); // for TearDown
}

} // namespace
