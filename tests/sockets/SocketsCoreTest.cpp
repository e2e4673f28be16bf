// TSockets core: notification dispatch, error texts, the report paths that go on, the blocking-call timer, release.
#include "tests/sockets/SocketsFixture.h"

#include "tests/support/BoxRecorder.h"

#include <QCoreApplication>

#include <memory>
#include <optional>

namespace {

// The tests put notifications and timer messages into a component through its window handle and
// read the outcome from the events raised, the reports handed to OnErrorOccurred or the message
// boxes recorded. Where a handler is assigned, failures become reports; where it is removed, the
// same failures become boxes. Blocking calls are bounded by a timer on the same handle, looked up
// under this identifier. The last test covers what the components share: sockets stay open until
// the last one is gone.
constexpr UINT blockingTimer = 10;

class SocketsCore : public SocketsFixture
{
protected:
    // Posting only queues the message; flushing the handle's queue right after it means that the
    // handlers have run when this returns, without an event loop.
    void deliver(UINT msg, WPARAM wParam, LPARAM lParam)
    {
        PostMessage(sockets.Handle(), msg, wParam, lParam);
        QCoreApplication::sendPostedEvents(sockets.Handle());
    }

    void recordEvents()
    {
        // The inner handler keeps only the pointer to the name, which is enough because the names
        // passed are string literals.
        const auto recorder = [this](const char* name) {
            return [this, name](TSockets* sender, SOCKET socket) {
                EXPECT_EQ(sender, &sockets);
                raised.emplace_back(name, socket);
            };
        };
        sockets.OnDataAvailable = recorder("OnDataAvailable");
        sockets.OnDataNeeded = recorder("OnDataNeeded");
        sockets.OnSessionAvailable = recorder("OnSessionAvailable");
        sockets.OnSessionConnected = recorder("OnSessionConnected");
        sockets.OnSessionClosed = recorder("OnSessionClosed");
    }

    // A listening socket straight from WinSock, in blocking mode (a blocking accept on it waits).
    SOCKET blockingListener()
    {
        const SOCKET s = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
        SOCKADDR_IN address;
        address.sin_family = AF_INET_WS;
        address.sin_addr = winsock.inet_addr("127.0.0.1");
        winsock.bind(s, &address, sizeof address);
        winsock.listen(s, 5);
        return s;
    }

    // Event name and socket in the order raised; comparing the whole vector also catches an event
    // raised twice or with another socket.
    std::vector<std::pair<std::string, SOCKET>> raised;
};

// The component's boxes: OK and Cancel, no icon.
void expectReportBox(const BoxRecord& box, const char* caption, const char* text)
{
    EXPECT_EQ(box.caption, caption);
    EXPECT_EQ(box.text, text);
    EXPECT_TRUE(box.withCancel);
    EXPECT_EQ(box.icon, BoxIcon::None);
}

TEST_F(SocketsCore, NotificationsRaiseTheirEventUpToError10000AndAreReportedAbove)
{
    constexpr SOCKET s = 4242; // not compared with FSocket or FListenSocket
    struct Row
    {
        int kind;
        int error;
        const char* event; // nullptr: no event
        std::optional<Report> report;
    };
    // The limit lies between 10000, which still raises the event, and 10001, which is reported
    // instead. FD_OOB has no event, so without an error nothing happens, yet its error 10050 is
    // reported like the others.
    const Row rows[] = {
        {FD_READ, 0, "OnDataAvailable", {}},
        {FD_WRITE, 0, "OnDataNeeded", {}},
        {FD_ACCEPT, 0, "OnSessionAvailable", {}},
        {FD_CONNECT, 0, "OnSessionConnected", {}},
        {FD_CLOSE, 0, "OnSessionClosed", {}},
        {FD_READ, 10000, "OnDataAvailable", {}},
        {FD_CLOSE, 10000, "OnSessionClosed", {}},
        {FD_READ, 10001, nullptr, Report{s, 10001, "Not a WinSock error"}},
        {FD_CONNECT, 10061, nullptr, Report{s, 10061, "Connection refused"}},
        {FD_CLOSE, 10054, nullptr, Report{s, 10054, "Connection reset by peer"}},
        {FD_ACCEPT, 0xFFFF, nullptr, Report{s, 0xFFFF, "Not a WinSock error"}}, // the high word is unsigned
        {FD_OOB, 0, nullptr, {}},
        {FD_OOB, 10050, nullptr, Report{s, 10050, "Network is down"}},
        {64, 0, nullptr, {}},
    };
    recordEvents();
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "kind " << row.kind << ", error " << row.error);
        raised.clear();
        reports.clear();
        // The kind goes into the low word and the error into the high word. Read as a signed word,
        // 0xFFFF would be -1, below the limit, and would raise OnSessionAvailable instead of a
        // report.
        deliver(WM_USER, static_cast<WPARAM>(s), WSAMAKESELECTREPLY(row.kind, row.error));
        if (row.event != nullptr) {
            EXPECT_EQ(raised, (std::vector<std::pair<std::string, SOCKET>>{{row.event, s}}));
        } else {
            EXPECT_TRUE(raised.empty());
        }
        if (row.report) {
            EXPECT_EQ(reports, std::vector<Report>{*row.report});
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }

    // Unassigned events: nothing happens.
    sockets.OnDataAvailable = nullptr;
    sockets.OnDataNeeded = nullptr;
    sockets.OnSessionAvailable = nullptr;
    sockets.OnSessionConnected = nullptr;
    sockets.OnSessionClosed = nullptr;
    reports.clear();
    for (const int kind : {FD_READ, FD_WRITE, FD_ACCEPT, FD_CONNECT, FD_CLOSE})
        deliver(WM_USER, static_cast<WPARAM>(s), WSAMAKESELECTREPLY(kind, 0));
    EXPECT_TRUE(reports.empty());
}

TEST(SocketsDefaults, AComponentStartsWithTheDocumentedProperties)
{
    PosixWinSock layer;
    TSockets sockets(nullptr, layer);
    EXPECT_EQ(sockets.Timeout, 30);
    EXPECT_TRUE(sockets.NonBlocking());
    EXPECT_EQ(sockets.MaximumReceiveLength, 8192);
    EXPECT_EQ(sockets.Backlog, 5);
    EXPECT_EQ(sockets.FSocket, INVALID_SOCKET);
    EXPECT_EQ(sockets.FListenSocket, INVALID_SOCKET);
    EXPECT_TRUE(sockets.IPAddr.empty());
    EXPECT_TRUE(sockets.Port.empty());
    EXPECT_FALSE(sockets.OnDataAvailable || sockets.OnDataNeeded || sockets.OnSessionClosed ||
                 sockets.OnSessionAvailable || sockets.OnSessionConnected || sockets.OnErrorOccurred);
}

TEST(SocketsErrorText, CodesOutsideTheTableAreNotWinSockErrors)
{
    EXPECT_EQ(TSockets::ErrorText(0), "Not a WinSock error");
    EXPECT_EQ(TSockets::ErrorText(10000), "Not a WinSock error");
    // The known codes have gaps: 10072 has no text although 11004, far above it, has one.
    EXPECT_EQ(TSockets::ErrorText(10072), "Not a WinSock error");
    EXPECT_EQ(TSockets::ErrorText(-1), "Not a WinSock error");
    EXPECT_EQ(TSockets::ErrorText(10048), "Address already in use");
    EXPECT_EQ(TSockets::ErrorText(11004), "No Data");
}

TEST_F(SocketsCore, FixedMessagesGoToTheHandlerWithTheCurrentConnection)
{
    // The report carries this handle although the failure concerns listening, and its error is 0
    // because no WinSock call failed. The port is checked before a socket is opened, so the count
    // of open sockets stays 0.
    sockets.FSocket = 77; // as if a connection were current
    sockets.SListen();    // Port is empty
    EXPECT_EQ(reports, std::vector<Report>{Report({77, 0, "No Port Specified"})});
    EXPECT_EQ(sockets.FListenSocket, INVALID_SOCKET);
    EXPECT_EQ(layer.openSockets(), 0u);
}

TEST_F(SocketsCore, WithoutAHandlerFixedMessagesAndTimeoutsShowABoxAndTheProgramGoesOn)
{
    sockets.OnErrorOccurred = nullptr;
    BoxRecorder boxes(IDCANCEL); // the button makes no difference
    sockets.SListen();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    expectReportBox(boxes.boxes()[0], "WINSOCK ERROR", "No Port Specified");
    EXPECT_EQ(layer.openSockets(), 0u);

    // The timer cancels a blocking call it bounds; without a handler that is a box, and nothing ends.
    const SOCKET listener = blockingListener();
    // The timer must be armed before the accept, which holds this thread. Nobody connects to the
    // listener, so only the timer can end the wait, after 1 s: the accept then returns
    // INVALID_SOCKET with WSAEINTR, and the second box has been shown.
    sockets.Timeout = 1;
    sockets.StartBlockingTimer();
    EXPECT_EQ(winsock.accept(listener, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(winsock.WSAGetLastError(), WSAEINTR);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    expectReportBox(boxes.boxes()[1], "WINSOCK CALL CANCELED", "Error 10060\r\nBlocking call timed out");
    EXPECT_FALSE(sockets.Handle()->hasTimer(blockingTimer)) << "fires at most once per arming";
}

TEST_F(SocketsCore, BlockingTimerRunsTimeoutSecondsAndNotAtAllForZeroOrLess)
{
    struct Row
    {
        int timeout;
        UINT period; // 0: not armed
    };
    // The period is the seconds times 1000, so 5 gives 5000. Kept in 32 bits, 4294968000 would
    // wrap at 4294967296 and leave 704; the expected period is the cap of 2147483647 ms instead.
    for (const Row row : {Row{5, 5000}, Row{1, 1000}, Row{30, 30000}, Row{0, 0}, Row{-1, 0},
                          Row{4294968, 0x7FFFFFFF}}) { // 4294968000 ms: the longest timer, not 704 ms
        SCOPED_TRACE(row.timeout);
        sockets.Timeout = row.timeout;
        sockets.StartBlockingTimer();
        EXPECT_EQ(sockets.Handle()->timerPeriod(blockingTimer), row.period);
        sockets.StopBlockingTimer();
        EXPECT_FALSE(sockets.Handle()->hasTimer(blockingTimer));
    }

    // With Timeout 0 both calls do nothing, so they leave a timer armed earlier alone.
    sockets.Timeout = 5;
    sockets.StartBlockingTimer();
    sockets.Timeout = 0;
    sockets.StartBlockingTimer();
    sockets.StopBlockingTimer();
    EXPECT_EQ(sockets.Handle()->timerPeriod(blockingTimer), 5000u);
}

TEST_F(SocketsCore, TimerMessageWithNothingBlockingOnlyKillsTheTimer)
{
    BoxRecorder boxes;
    // The round with the handler must come first, since the second one removes it and nothing puts
    // it back.
    for (const bool withHandler : {true, false}) {
        SCOPED_TRACE(withHandler);
        if (!withHandler)
            sockets.OnErrorOccurred = nullptr;
        sockets.Timeout = 5;
        sockets.StartBlockingTimer();
        // The 3 differs from the identifier 10 of the armed timer, and still that timer is killed.
        // As no call is blocking, there is nothing to cancel and so neither a report nor a box.
        deliver(WM_TIMER, 3, 0); // the identifier is not looked at
        EXPECT_FALSE(sockets.Handle()->hasTimer(blockingTimer));
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(boxes.boxes().empty());
    }
}

TEST(SocketsRelease, LastComponentToGoClosesEverySocket)
{
    PosixWinSock winsock;
    // Both components use the same WinSock layer, so its count of open sockets shows what the end
    // of each one does.
    auto server = std::make_unique<TSockets>(nullptr, winsock);
    auto other = std::make_unique<TSockets>(nullptr, winsock);
    server->Port = "0";
    server->SListen();
    server->OnSessionAvailable = [](TSockets* sender, SOCKET) { sender->SAccept(); };
    LoopbackClient peer(static_cast<std::uint16_t>(std::stoi(server->GetLocalPort(server->FListenSocket))));
    // The accept happens in the handler, so the event loop must run before the server has its
    // second socket.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->FSocket >= 0; }, 5000));

    server.reset();
    // The two are the listening socket and the accepted connection, which outlive the component
    // that opened them.
    EXPECT_EQ(winsock.openSockets(), 2u) << "WinSock is still started for the other component";
    other.reset();
    EXPECT_EQ(winsock.openSockets(), 0u);
    // The peer sees the connection end without having received a byte.
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.received().empty() && peer.closedByOther(); }, 5000));
}

} // namespace
