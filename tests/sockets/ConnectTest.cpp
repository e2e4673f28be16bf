// Connecting (SConnect) and receiving (GetText) through the component, on loopback.
#include "platform/forms/ConvertError.h"
#include "platform/winsock/PosixWinSock.h"
#include "platform/winsock/SocketAddress.h"
#include "sockets/Sockets.h"
#include "tests/sockets/Report.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/FaultyWinSock.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RefusingPort.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

// Drives the socket component over real loopback connections and compares the exact reports and
// events it raises. The component talks to a FaultyWinSock laid over the real PosixWinSock, which
// can script host lookups, fail a chosen call and note the blocking timer's state at lookups and
// connects. The fixture's handlers append to vectors; a test acts, lets the event loop run until a
// vector or the peer shows the awaited state, then checks the lists. Those vectors keep growing
// during a test, so a repeated step must clear them or wait for a higher count.
constexpr WPARAM blockingTimer = 10;
// An upper limit, not a delay: a wait returns as soon as its condition holds.
constexpr int waitMs = 5000;

// 127.0.0.1 in network byte order.
std::uint32_t loopbackAddress()
{
    // Copying the bytes keeps 127 first in memory whatever the host's byte order; an integer
    // literal would come out reversed on a little-endian machine.
    const unsigned char bytes[4] = {127, 0, 0, 1};
    std::uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// Dispatches until the condition holds; false when it did not within a few seconds.
bool eventually(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, waitMs);
}

class SConnectTest : public ::testing::Test
{
protected:
    SConnectTest()
    {
        // Names the timer whose armed state and period are recorded in atLookup and atConnect.
        winsock.probeTimer(sockets.Handle(), blockingTimer);
        sockets.OnErrorOccurred = [this](TSockets*, SOCKET socket, int error, const std::string& msg) {
            reports.push_back({socket, error, msg});
        };
        sockets.OnSessionConnected = [this](TSockets*, SOCKET socket) { connected.push_back(socket); };
        sockets.OnSessionClosed = [this](TSockets*, SOCKET socket) { closed.push_back(socket); };
        // The handler itself receives, so arriving data is already taken when a test looks: tests
        // read texts, and a further GetText finds only what came later.
        sockets.OnDataAvailable = [this](TSockets* s, SOCKET) { texts.push_back(s->GetText()); };
    }

    // Connects to the peer; false when the connection did not come up.
    bool connectToPeer()
    {
        sockets.IPAddr = "127.0.0.1";
        sockets.Port = peer.port();
        sockets.SConnect();
        // Waits for both ends, as either may notice the connection first and the peer can send or
        // close only what it has accepted. Earlier connections satisfy this too, so a second
        // connect needs a wait on the counts.
        return eventually([&] { return !connected.empty() && peer.accepted() > 0; });
    }

    // The order matters: winsock is built on layer and sockets on winsock, and destruction in
    // reverse ends the component while both still exist.
    PosixWinSock layer;
    FaultyWinSock winsock{layer};
    TSockets sockets{nullptr, winsock};
    LoopbackPeer peer;
    std::vector<Report> reports;
    std::vector<SOCKET> connected;
    std::vector<SOCKET> closed;
    std::vector<std::string> texts;
};

// ---- SConnect: what is checked before any socket is made ----

TEST_F(SConnectTest, EmptyPortOrHostIsReportedAloneAndNothingElseHappens)
{
    struct Case
    {
        const char* port;
        const char* host;
        const char* message;
    };
    // The row with both fields empty shows that the port is checked before the host.
    for (const Case c : {Case{"", "", "No Port Specified"}, Case{"", "127.0.0.1", "No Port Specified"},
                         Case{"113", "", "No IP Address Specified"}}) {
        reports.clear();
        sockets.Port = c.port;
        sockets.IPAddr = c.host;
        sockets.SConnect();
        // In a report -1 means no socket, and error 0 means that the text is the component's own
        // rather than that of a socket error.
        EXPECT_EQ(reports, (std::vector<Report>{{-1, 0, c.message}})) << c.port << "|" << c.host;
        EXPECT_EQ(sockets.FSocket, INVALID_SOCKET);
        EXPECT_EQ(winsock.openSockets(), 0U);
        EXPECT_TRUE(winsock.atLookup.empty());
    }
}

TEST_F(SConnectTest, EmptyHostWithoutHandlerShowsBoxAndGoesOn)
{
    // Without a handler the component falls back to a message box, which the recorder below
    // captures.
    sockets.OnErrorOccurred = nullptr;
    const BoxRecorder boxes;
    sockets.Port = "113";
    sockets.SConnect();
    ASSERT_EQ(boxes.boxes().size(), 1U);
    EXPECT_EQ(boxes.boxes()[0].text, "No IP Address Specified");
    EXPECT_EQ(boxes.boxes()[0].caption, "WINSOCK ERROR");
    EXPECT_TRUE(boxes.boxes()[0].withCancel);
    EXPECT_EQ(boxes.boxes()[0].icon, BoxIcon::None);
    EXPECT_EQ(winsock.openSockets(), 0U); // still here: the program went on
}

TEST_F(SConnectTest, PortIsServiceNameElseLow16BitsOfTheNumber)
{
    struct Case
    {
        const char* port;
        std::uint16_t expected;
    };
    // A name goes through the services list, so "finger" gives 79. 65649 is 65536 + 113, and the
    // low 16 bits leave 113.
    for (const Case c : {Case{"finger", 79}, Case{"79", 79}, Case{"65649", 113}}) {
        sockets.Port = c.port;
        sockets.IPAddr = "127.0.0.1";
        sockets.SConnect();
        // The address is noted when connect is called, whatever its outcome, so nothing has to
        // listen on these ports.
        ASSERT_FALSE(winsock.connectedTo.empty()) << c.port;
        EXPECT_EQ(ntohs(portOf(winsock.connectedTo.back())), c.expected) << c.port;
        EXPECT_EQ(winsock.connectedTo.back().ss_family, AF_INET_WS);
        sockets.Disconnect();
    }
}

TEST_F(SConnectTest, PortThatIsNoNumberRaisesConversionFailureAndMakesNoSocket)
{
    // A live connection comes first, so that the checks at the end can show the failed call left
    // it untouched.
    ASSERT_TRUE(connectToPeer());
    const SOCKET current = sockets.FSocket;
    const std::size_t open = winsock.openSockets();
    sockets.Port = "abc";
    try {
        sockets.SConnect();
        FAIL() << "no conversion failure";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "'abc' is not a valid integer value");
    }
    EXPECT_EQ(sockets.FSocket, current);
    EXPECT_EQ(winsock.openSockets(), open);
    EXPECT_TRUE(reports.empty());
}

// ---- SConnect: the host ----

TEST_F(SConnectTest, DottedAddressNeedsNoLookupAndNoTimer)
{
    ASSERT_TRUE(connectToPeer());
    EXPECT_TRUE(winsock.atLookup.empty());
    ASSERT_EQ(winsock.atConnect.size(), 1U);
    // Non-blocking connects run without the timer; the blocking test further down expects it
    // armed.
    EXPECT_FALSE(winsock.atConnect[0].armed);
    EXPECT_EQ(addressText(sockets.FAddress), "127.0.0.1");
    EXPECT_EQ(connected, std::vector<SOCKET>{sockets.FSocket});
    EXPECT_TRUE(reports.empty());
}

TEST_F(SConnectTest, HostNameIsLookedUpUnderTheTimerOnly)
{
    struct Case
    {
        int timeout;
        FaultyWinSock::TimerState atLookup;
    };
    // Timeout is in seconds and the timer's period in milliseconds: 30 gives 30000, and 0 arms no
    // timer at all.
    for (const Case c : {Case{30, {true, 30000}}, Case{0, {false, 0}}}) {
        winsock.atLookup.clear();
        winsock.atConnect.clear();
        connected.clear();
        sockets.Timeout = c.timeout;
        sockets.IPAddr = "localhost"; // from /etc/hosts
        sockets.Port = peer.port();
        sockets.SConnect();
        ASSERT_EQ(winsock.atLookup.size(), 1U);
        EXPECT_EQ(winsock.atLookup[0].armed, c.atLookup.armed) << c.timeout;
        EXPECT_EQ(winsock.atLookup[0].period, c.atLookup.period) << c.timeout;
        ASSERT_EQ(winsock.atConnect.size(), 1U);
        // The timer has to be stopped once the lookup ends. Left running, it would go off during
        // the non-blocking connection that follows.
        EXPECT_FALSE(winsock.atConnect[0].armed);
        EXPECT_FALSE(sockets.Handle()->hasTimer(blockingTimer));
        EXPECT_EQ(addressText(sockets.FAddress), "127.0.0.1");
        ASSERT_TRUE(eventually([&] { return connected.size() == 1; }));
        sockets.Disconnect();
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(SConnectTest, HostNotFoundIsReportedAndMakesNoSocket)
{
    winsock.scriptHosts(); // knows no name
    sockets.Port = "113";
    for (const char* host : {"no-such-host.invalid", "256.1.1.1", "1.2.3.4.5", "255.255.255.255"}) {
        reports.clear();
        winsock.atLookup.clear();
        sockets.IPAddr = host;
        sockets.SConnect();
        EXPECT_EQ(winsock.atLookup.size(), 1U) << host;
        EXPECT_EQ(reports, (std::vector<Report>{{-1, 0, "Invalid Host Address (not found)"}})) << host;
        EXPECT_EQ(sockets.FSocket, INVALID_SOCKET);
        EXPECT_EQ(winsock.openSockets(), 0U);
    }
}

TEST_F(SConnectTest, DisconnectDuringLookupCancelsIt)
{
    ScriptedResolver& resolver = winsock.scriptHosts();
    // The scripted answer is a usable address, so the failure reported below can come only from
    // the cancelled lookup.
    resolver.answerEveryName(HostAddresses{"hanging", {ipv4Address(loopbackAddress())}});
    resolver.hangUntilReleased();
    sockets.IPAddr = "slow.invalid";
    sockets.Port = peer.port();
    bool disconnected = false;
    // SConnect does not return while the lookup hangs, so this fires only if the wait inside it
    // keeps dispatching events; disconnected proves that it did.
    QTimer::singleShot(50, [&] {
        sockets.Disconnect();
        disconnected = true;
    });
    sockets.SConnect();
    EXPECT_TRUE(disconnected);
    // The close of the missing connection is reported first, then the lookup that gave nothing.
    EXPECT_EQ(reports, (std::vector<Report>{{-1, WSAENOTSOCK, "Socket operation on non-socket"},
                                            {-1, 0, "Invalid Host Address (not found)"}}));
    EXPECT_EQ(winsock.openSockets(), 0U);
    EXPECT_FALSE(sockets.Handle()->hasTimer(blockingTimer));
}

TEST_F(SConnectTest, LookupOutlastingTimeoutIsCancelledByTheTimer)
{
    ScriptedResolver& resolver = winsock.scriptHosts();
    resolver.answerEveryName(HostAddresses{"hanging", {ipv4Address(loopbackAddress())}});
    resolver.hangUntilReleased();
    sockets.Timeout = 1;
    sockets.IPAddr = "slow.invalid";
    sockets.Port = peer.port();
    sockets.SConnect();
    // The timer's report comes first, then SConnect's own for the lookup that ended without an
    // address.
    EXPECT_EQ(reports, (std::vector<Report>{{-1, WSAETIMEDOUT, "Blocking call timed out"},
                                            {-1, 0, "Invalid Host Address (not found)"}}));
    EXPECT_EQ(winsock.openSockets(), 0U);
    EXPECT_FALSE(sockets.Handle()->hasTimer(blockingTimer));
}

// ---- SConnect: the socket and the connect ----

TEST_F(SConnectTest, RefusedConnectArrivesAsConnectNotification)
{
    // Has to outlive the attempt, as the port is expected to refuse until the outcome arrives.
    const RefusingPort refusing;
    sockets.IPAddr = "127.0.0.1";
    sockets.Port = refusing.port();
    sockets.SConnect();
    EXPECT_TRUE(reports.empty()); // nothing yet: the outcome comes later
    ASSERT_TRUE(eventually([&] { return !reports.empty(); }));
    QTest::qWait(50); // no second report follows
    EXPECT_EQ(reports[0], (Report{sockets.FSocket, WSAECONNREFUSED, "Connection refused"}));
    EXPECT_NE(sockets.FSocket, INVALID_SOCKET); // kept until Disconnect
    EXPECT_TRUE(connected.empty());
}

TEST_F(SConnectTest, FailedSocketIsReportedThreeTimesWithNoSocket)
{
    // Only socket creation is made to fail. SConnect still carries on without a socket, which adds
    // the two WSAENOTSOCK reports to the first one.
    winsock.failCall("socket", WSAEMFILE);
    sockets.IPAddr = "127.0.0.1";
    sockets.Port = peer.port();
    sockets.SConnect();
    EXPECT_EQ(reports, (std::vector<Report>{{-1, WSAEMFILE, "Too many open files"},
                                            {-1, WSAENOTSOCK, "Socket operation on non-socket"},
                                            {-1, WSAENOTSOCK, "Socket operation on non-socket"}}));
    EXPECT_EQ(sockets.FSocket, INVALID_SOCKET);
}

TEST_F(SConnectTest, NewConnectionLeavesTheOldOneOpenAndHeard)
{
    ASSERT_TRUE(connectToPeer());
    const SOCKET old = sockets.FSocket;
    sockets.SConnect();
    // The first connection is already in the list, so the wait is for a count of two; a test for
    // non-empty would pass at once.
    ASSERT_TRUE(eventually([&] { return connected.size() == 2; }));
    EXPECT_NE(sockets.FSocket, old);
    EXPECT_EQ(connected[1], sockets.FSocket);
    EXPECT_EQ(winsock.openSockets(), 2U);

    // Close the first accepted connection on the peer's side: its close comes with the old handle.
    ASSERT_TRUE(eventually([&] { return peer.accepted() == 2; }));
    // Index 0 is the peer's end of the first connection, the one held in old.
    peer.close(0);
    ASSERT_TRUE(eventually([&] { return !closed.empty(); }));
    EXPECT_EQ(closed, std::vector<SOCKET>{old});
    EXPECT_TRUE(reports.empty());
}

TEST_F(SConnectTest, ReplacedConnectionThatIsOverIsClosed)
{
    const RefusingPort refusing;
    const auto connectTo = [&](const std::string& port) {
        sockets.IPAddr = "127.0.0.1";
        sockets.Port = port;
        sockets.SConnect();
    };
    // Each leaves the current connection over: its FD_CLOSE, or a failure reported on it.
    const std::pair<const char*, std::function<bool()>> endings[] = {
        {"closed by the peer",
         [&] {
             // The peer's count runs over the whole test, so the new accept is measured against
             // the count before it. Closing earlier could miss the connection.
             const int before = peer.accepted();
             if (!connectToPeer() || !eventually([&] { return peer.accepted() == before + 1; }))
                 return false;
             peer.close();
             return eventually([&] { return !closed.empty(); });
         }},
        {"refused",
         [&] {
             connectTo(refusing.port());
             return eventually([&] { return !reports.empty(); });
         }},
        {"failed receive", // nothing waits, so the receive would block
         [&] {
             if (!connectToPeer())
                 return false;
             // In non-blocking mode this fails with WSAEWOULDBLOCK, and that report alone is
             // enough to mark the connection as over.
             sockets.GetText();
             return !reports.empty();
         }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        connected.clear();
        closed.clear();
        reports.clear();
        ASSERT_TRUE(end());
        const SOCKET over = sockets.FSocket;
        EXPECT_EQ(winsock.openSockets(), 1U) << "kept until another takes its place";
        // Two of the endings connected first; without this the wait for the new connection would
        // be met by their entry.
        connected.clear();
        connectTo(peer.port());
        EXPECT_NE(sockets.FSocket, over);
        // One, not two: a connection that is over is closed when replaced, whereas a live one
        // stays open beside its successor.
        EXPECT_EQ(winsock.openSockets(), 1U);
        // Closing the old handle again must fail, which shows that this very socket was closed and
        // not merely that the count fits.
        EXPECT_EQ(winsock.closesocket(over), SOCKET_ERROR);
        EXPECT_EQ(winsock.WSAGetLastError(), WSAENOTSOCK);
        ASSERT_TRUE(eventually([&] { return !connected.empty(); }));
        sockets.Disconnect();
    }
}

// ---- blocking mode ----

TEST_F(SConnectTest, BlockingModeRaisesNoEventsAndTimesOutTheReceive)
{
    sockets.SetNonBlocking(false);
    sockets.Timeout = 1;
    sockets.IPAddr = "127.0.0.1";
    sockets.Port = peer.port();
    sockets.SConnect();
    EXPECT_TRUE(reports.empty());
    ASSERT_EQ(winsock.atConnect.size(), 1U);
    // In blocking mode the connect itself waits, so it runs under the timer: a Timeout of 1 gives
    // a period of 1000 ms.
    EXPECT_TRUE(winsock.atConnect[0].armed);
    EXPECT_EQ(winsock.atConnect[0].period, 1000U);

    // The peer says nothing: the receive is cancelled after Timeout, and both reports follow.
    EXPECT_EQ(sockets.GetText(), "");
    // The timer reports the timeout and cancels the call; the interrupted receive then reports its
    // own failure. The socket survives both, as the "hello" below arrives on it.
    EXPECT_EQ(reports, (std::vector<Report>{{sockets.FSocket, WSAETIMEDOUT, "Blocking call timed out"},
                                            {sockets.FSocket, WSAEINTR, "Interrupted system call"}}));
    reports.clear();

    ASSERT_TRUE(eventually([&] { return peer.accepted() == 1; }));
    peer.send("hello");
    EXPECT_EQ(sockets.GetText(), "hello");
    // Leaves time for stray notifications. An event for the data would have put an entry in texts
    // through the fixture's handler.
    QTest::qWait(50);
    EXPECT_TRUE(connected.empty());
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(reports.empty());
}

// ---- GetText ----

TEST_F(SConnectTest, GetTextWithoutConnectionReceivesNothing)
{
    EXPECT_EQ(sockets.GetText(), "");
    // The wrapper counts receive calls, so zero shows that GetText returned before trying one.
    EXPECT_EQ(winsock.receives, 0);
    EXPECT_TRUE(reports.empty());
}

TEST_F(SConnectTest, GetTextEndsAtNulAndTakesTheRest)
{
    ASSERT_TRUE(connectToPeer());
    // The explicit length of 7 is needed, as a string built from the literal alone would end at
    // the NUL.
    peer.send(std::string("abc\0def", 7));
    ASSERT_TRUE(eventually([&] { return !texts.empty(); }));
    EXPECT_EQ(texts, std::vector<std::string>{"abc"});
    // d, e, f were taken with it: nothing is waiting now, which asynchronous mode reports.
    EXPECT_EQ(sockets.GetText(), "");
    EXPECT_EQ(reports, (std::vector<Report>{{sockets.FSocket, WSAEWOULDBLOCK, "Operation would block"}}));
}

TEST_F(SConnectTest, GetTextAfterPeerClosedIsEmptyAndQuiet)
{
    ASSERT_TRUE(connectToPeer());
    peer.close();
    ASSERT_TRUE(eventually([&] { return !closed.empty(); }));
    EXPECT_EQ(closed, std::vector<SOCKET>{sockets.FSocket});
    // A closed stream yields zero bytes, which is an end and not an error, so no report may
    // follow.
    EXPECT_EQ(sockets.GetText(), "");
    EXPECT_TRUE(reports.empty());
}

TEST_F(SConnectTest, GetTextTakesAtMostMaximumReceiveLengthPerCall)
{
    ASSERT_TRUE(connectToPeer());
    std::string bytes;
    // 17384 bytes, more than two full receives. The 26-letter cycle does not divide 8192 evenly,
    // so a lost or swapped block would show in the comparison.
    for (int i = 0; i < 2 * 8192 + 1000; ++i)
        bytes += static_cast<char>('A' + i % 26);
    peer.send(bytes);
    std::string joined;
    ASSERT_TRUE(eventually([&] {
        // The condition is evaluated repeatedly, so the text is rebuilt from scratch each time.
        joined.clear();
        for (const auto& t : texts)
            joined += t;
        return joined.size() >= bytes.size();
    }));
    EXPECT_EQ(joined, bytes);
    // Two receives carry at most 16384 bytes, so at least three are needed. TCP may deliver
    // smaller pieces, hence no exact count.
    EXPECT_GE(texts.size(), 3U);
    for (const auto& t : texts)
        EXPECT_LE(t.size(), 8192U);
    EXPECT_TRUE(reports.empty());
}

} // namespace
