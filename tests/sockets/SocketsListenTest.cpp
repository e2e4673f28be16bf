// TSockets listening and serving on loopback: accept, ports, sending, closing, blocking mode and their failures.
#include "tests/sockets/SocketsFixture.h"

#include "platform/forms/Application.h"
#include "platform/forms/ConvertError.h"
#include "platform/winsock/SocketAddress.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/ChildTestEnd.h"
#include "tests/support/NetworkNamespace.h"

#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

// Exercises a listening TSockets against loopback clients, in notification mode and in blocking
// mode. In notification mode the handlers run from the Qt event loop, so a test sets them first,
// lets a client act and then waits for the result. In blocking mode it calls SAccept itself.
// Failures are injected in the layer between the component and the real sockets, and the recorded
// reports are compared as whole lists, so an extra report or a changed order fails too.
// Open-socket counts are taken from the real layer beneath.
class SocketsListen : public SocketsFixture
{
protected:
    // Listens, lets a peer connect and accepts it; the peer stays in `peer`.
    void connectPeer()
    {
        acceptEveryConnection();
        peer = std::make_unique<LoopbackClient>(listenOnFreePort());
        ASSERT_TRUE(peer->connected());
        // The client's connect succeeds once the system has queued the connection; SAccept runs
        // later, from the event loop, so FSocket has to be waited for.
        ASSERT_TRUE(waitUntil([&] { return sockets.FSocket >= 0; }));
    }

    // Made only after listening, since the client needs the port when it is constructed. It must
    // live as long as the test uses the connection.
    std::unique_ptr<LoopbackClient> peer;
};

TEST_F(SocketsListen, ServesAConnectionFromAcceptToDisconnect)
{
    std::vector<SOCKET> offered;
    std::vector<SOCKET> needed;
    sockets.OnSessionAvailable = [&](TSockets* sender, SOCKET socket) {
        offered.push_back(socket);
        accepted.push_back(sender->SAccept());
    };
    sockets.OnDataNeeded = [&](TSockets*, SOCKET socket) { needed.push_back(socket); };
    // The reply is sent and the connection closed from inside the handler, without reading the
    // request. The client must still receive the whole reply before it sees the end.
    sockets.OnDataAvailable = [&](TSockets* sender, SOCKET) {
        sender->SetText("reply\r\n");
        sender->Disconnect();
    };
    const std::uint16_t port = listenOnFreePort();
    ASSERT_NE(port, 0);
    const SOCKET listener = sockets.FListenSocket;
    SOCKADDR_STORAGE local;
    int length = sizeof local;
    sockets.winsock().getsockname(listener, &local, &length);
    EXPECT_EQ(local.ss_family, AF_INET6_WS) << "one socket for both families";
    EXPECT_EQ(addressText(local), "::") << "every local interface";

    LoopbackClient client(port);
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1 && needed.size() == 1; }));
    // The offer carries the listening socket's handle; the connection gets its own handle only
    // from SAccept.
    EXPECT_EQ(offered, std::vector<SOCKET>{listener});
    EXPECT_EQ(accepted[0], sockets.FSocket);
    EXPECT_EQ(needed, std::vector<SOCKET>{sockets.FSocket}) << "the accepted connection carries the registration";
    EXPECT_EQ(ntohs(portOf(sockets.FAddress)), client.localPort()) << "accept writes the peer's address";
    // An IPv6 socket that serves both families sees an IPv4 peer as a mapped address,
    // ::ffff:127.0.0.1. The text expected here is the plain IPv4 form.
    EXPECT_EQ(addressText(sockets.FAddress), "127.0.0.1");
    EXPECT_EQ(sockets.GetLocalPort(sockets.FSocket), std::to_string(port));
    EXPECT_EQ(sockets.GetPeerPort(sockets.FSocket), std::to_string(client.localPort()));

    ASSERT_TRUE(client.send("6193, 23\r\n"));
    ASSERT_TRUE(waitUntil([&] { return client.received() == "reply\r\n" && client.closedByOther(); }));
    EXPECT_EQ(sockets.FSocket, INVALID_SOCKET);
    EXPECT_EQ(sockets.FListenSocket, listener) << "Disconnect leaves listening alone";
    EXPECT_EQ(sockets.GetPeerPort(INVALID_SOCKET), "0");

    sockets.CancelListen();
    EXPECT_EQ(sockets.FListenSocket, INVALID_SOCKET);
    EXPECT_FALSE(LoopbackClient(port).connected());
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_EQ(layer.openSockets(), 0u);
}

// Runs in the child process of the test below, so it builds its own layers and component instead
// of using the fixture. The component is declared last and is therefore destroyed before the
// layers it uses.
void checkFixedPorts()
{
    PosixWinSock layer;
    FaultyWinSock winsock(layer);
    TSockets sockets(nullptr, winsock);
    std::vector<Report> reports;
    sockets.OnErrorOccurred = [&](TSockets*, SOCKET s, int error, const std::string& msg) {
        reports.push_back({s, error, msg});
    };
    std::vector<SOCKET> offered;
    sockets.OnSessionAvailable = [&](TSockets* sender, SOCKET socket) {
        offered.push_back(socket);
        sender->SAccept();
    };
    struct Row
    {
        const char* text;
        const char* port;
    };
    // "finger" is looked up as a service name. 65649 does not fit in 16 bits and wraps: 65649 -
    // 65536 = 113.
    for (const Row row : {Row{"finger", "79"}, Row{"65649", "113"}, Row{"113", "113"}}) {
        SCOPED_TRACE(row.text);
        offered.clear();
        sockets.Port = row.text;
        sockets.SListen();
        EXPECT_EQ(sockets.GetLocalPort(sockets.FListenSocket), row.port);
        LoopbackClient client(static_cast<std::uint16_t>(std::stoi(row.port)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return sockets.FSocket >= 0; }, 5000));
        EXPECT_EQ(offered, std::vector<SOCKET>{sockets.FListenSocket});
        EXPECT_EQ(sockets.GetLocalPort(sockets.FSocket), row.port);
        EXPECT_EQ(sockets.GetPeerPort(sockets.FSocket), std::to_string(client.localPort()));
        // Disconnect sets FSocket back to INVALID_SOCKET, so the wait in the next row cannot be
        // met by this connection. CancelListen frees the port, which the last two rows share.
        sockets.Disconnect();
        sockets.CancelListen();
    }
    EXPECT_TRUE(reports.empty());
}

// Ports 79 and 113 are used for real inside a network namespace of the test's own.
TEST(SocketsPrivateNetwork, ServiceNamesAndNumbersAbove65535GiveTheirPorts)
{
    if (!privateNetworkAvailable())
        GTEST_SKIP() << "no private network namespace allowed here";
    // The statement runs in a child process, so entering the private network leaves the test
    // process in its own.
    EXPECT_EXIT(runAndEnd(enterPrivateNetwork(), "could not enter a private network", checkFixedPorts),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(SocketsListen, PortThatIsNeitherServiceNorNumberRaisesTheConversionFailureBeforeAnySocket)
{
    // Catches the exception by hand because its text is checked as well as its type.
    const auto listenOnAbc = [&] {
        sockets.Port = "abc";
        try {
            sockets.SListen();
            ADD_FAILURE() << "no conversion failure";
        } catch (const EConvertError& error) {
            EXPECT_STREQ(error.what(), "'abc' is not a valid integer value");
        }
    };
    listenOnAbc();
    EXPECT_EQ(sockets.FListenSocket, INVALID_SOCKET);
    EXPECT_EQ(layer.openSockets(), 0u);

    listenOnFreePort();
    const SOCKET listening = sockets.FListenSocket;
    // The second round has a listener already open: the failed conversion must neither close it
    // nor replace its handle.
    listenOnAbc();
    EXPECT_EQ(sockets.FListenSocket, listening) << "unchanged";
    EXPECT_EQ(layer.openSockets(), 1u);
    EXPECT_TRUE(reports.empty());

    // In a program the default exception display shows it, and the program goes on.
    BoxRecorder boxes;
    // Port still holds "abc", so SListen throws again. The box shows the exception's text with a
    // full stop added.
    Application().guard([&] { sockets.SListen(); });
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "'abc' is not a valid integer value.");
    EXPECT_EQ(boxes.boxes()[0].icon, BoxIcon::Error);
    EXPECT_FALSE(boxes.boxes()[0].withCancel);
}

TEST_F(SocketsListen, SecondListenOnAPortInUseReportsBindAndKeepsTheFirstListening)
{
    std::vector<SOCKET> offered;
    sockets.OnSessionAvailable = [&](TSockets*, SOCKET socket) { offered.push_back(socket); };
    const std::uint16_t port = listenOnFreePort();
    const SOCKET first = sockets.FListenSocket;
    sockets.Port = std::to_string(port);
    // Listening again without CancelListen replaces the handle in FListenSocket but does not close
    // the earlier socket, hence two open sockets below.
    sockets.SListen();
    EXPECT_NE(sockets.FListenSocket, first);
    EXPECT_GE(sockets.FListenSocket, 0) << "names the new, unbound socket";
    EXPECT_EQ(reports, std::vector<Report>{Report({sockets.FListenSocket, 10048, "Address already in use"})});
    EXPECT_EQ(layer.openSockets(), 2u);

    // The first listener is no longer named by FListenSocket, yet it still takes connections, and
    // its offers arrive with its own handle.
    LoopbackClient client(port);
    ASSERT_TRUE(waitUntil([&] { return !offered.empty(); }));
    EXPECT_EQ(offered, std::vector<SOCKET>{first});
}

TEST_F(SocketsListen, WithoutIPv6ListensOnIPv4AloneAndSaysNothing)
{
    // Only the creation of the IPv6 socket fails; the IPv4 socket that follows is let through.
    // This error is the one that leads to IPv4 alone, without a report.
    winsock.failCall("socket(AF_INET6)", WSAEAFNOSUPPORT);
    const std::uint16_t port = listenOnFreePort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(sockets.FAddress.ss_family, AF_INET_WS);
    EXPECT_EQ(layer.openSockets(), 1u);
    acceptEveryConnection();
    LoopbackClient client(port);
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    EXPECT_EQ(addressText(sockets.FAddress), "127.0.0.1");
}

TEST_F(SocketsListen, PortHeldOnEitherFamilyReportsAddressInUse)
{
    struct Holder
    {
        int family;
        const char* address;
    };
    // Each holder takes the port in just one place: all IPv4 interfaces, all IPv6 interfaces, or
    // IPv6 loopback. Any one of them must be enough to make SListen fail, with no silent listening
    // on the other family.
    for (const Holder holder : {Holder{AF_INET, "0.0.0.0"}, Holder{AF_INET6, "::"}, Holder{AF_INET6, "::1"}}) {
        // Another service holds the port on one family only (IPv6 only for its IPv6 socket).
        const int fd = ::socket(holder.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        // Without this option a socket bound to "::" could take the IPv4 side of the port too, and
        // the row would no longer test one family.
        const int on = 1;
        if (holder.family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        // The zeroed record leaves the port at 0, so bind picks a free one and getsockname reads
        // it back.
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (holder.family == AF_INET) {
            auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
            ipv4->sin_family = AF_INET;
            ::inet_pton(AF_INET, holder.address, &ipv4->sin_addr);
            length = sizeof *ipv4;
        } else {
            auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
            ipv6->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, holder.address, &ipv6->sin6_addr);
            length = sizeof *ipv6;
        }
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), length), 0) << holder.address;
        ASSERT_EQ(::listen(fd, 5), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        // The port lies at the same offset in the IPv4 and IPv6 records, so this cast reads it for
        // either family.
        const std::uint16_t port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);

        reports.clear();
        sockets.Port = std::to_string(port);
        sockets.SListen();
        EXPECT_EQ(reports, std::vector<Report>{Report({sockets.FListenSocket, 10048, "Address already in use"})})
            << holder.address;
        // The failed SListen leaves its unbound socket open; it is closed here so that it does not
        // last into the next row.
        winsock.closesocket(sockets.FListenSocket);
        ::close(fd);
    }
}

// Each call must give exactly one report and leave both handles invalid, whichever of the two it
// acts on.
TEST_F(SocketsListen, CancelListenAndDisconnectWithoutASocketReportNotASocket)
{
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"CancelListen", [&] { sockets.CancelListen(); }},
        {"Disconnect", [&] { sockets.Disconnect(); }},
    };
    for (const auto& [name, call] : rows) {
        SCOPED_TRACE(name);
        reports.clear();
        call();
        EXPECT_EQ(reports, std::vector<Report>{Report({INVALID_SOCKET, 10038, "Socket operation on non-socket"})});
        EXPECT_EQ(sockets.FListenSocket, INVALID_SOCKET);
        EXPECT_EQ(sockets.FSocket, INVALID_SOCKET);
    }
}

TEST_F(SocketsListen, SetTextPassesEveryByteToOneSendAndAnEmptyTextSendsNothing)
{
    connectPeer();
    sockets.SetText("");
    // Nothing arriving cannot be waited for as a condition, so a fixed pause gives a wrong send
    // time to show up.
    settle();
    EXPECT_EQ(peer->received(), "");

    std::string text(300, 'x');
    text[150] = '\0'; // the bytes are passed as they are, NUL included
    text.back() = '\n';
    const std::size_t callsBefore = winsock.sendLengths().size();
    sockets.SetText(text);
    ASSERT_EQ(winsock.sendLengths().size(), callsBefore + 1);
    // All 300 bytes go in one call. Text handled as a C string would end at the NUL, after 150.
    EXPECT_EQ(winsock.sendLengths().back(), 300);
    EXPECT_TRUE(waitUntil([&] { return peer->received() == text; }));
    EXPECT_TRUE(reports.empty());

    sockets.Disconnect();
    sockets.SetText("after");
    EXPECT_EQ(reports, std::vector<Report>{Report({INVALID_SOCKET, 10038, "Socket operation on non-socket"})});
}

TEST_F(SocketsListen, SendThatTakesOnlyPartIsRepeatedForTheRestAndAFailingRepeatIsReported)
{
    connectPeer();
    // Each send now takes at most 100 bytes, so the 300 are offered as 300, then the remaining
    // 200, then the last 100.
    winsock.limitSend(100);
    const std::string first = std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c');
    sockets.SetText(first);
    EXPECT_EQ(winsock.sendLengths(), (std::vector<int>{300, 200, 100}));
    EXPECT_TRUE(waitUntil([&] { return peer->received() == first; }));
    EXPECT_TRUE(reports.empty());

    // The 1 lets one send through before the failure. The first call takes 100 of the 300 bytes,
    // the second offers 200 and fails, and the rest is given up: the peer gets 100 bytes of "y".
    winsock.failCall("send", WSAEWOULDBLOCK, 1);
    sockets.SetText(std::string(300, 'y'));
    EXPECT_EQ(winsock.sendLengths(), (std::vector<int>{300, 200, 100, 300, 200}));
    EXPECT_EQ(reports, std::vector<Report>{Report({sockets.FSocket, 10035, "Operation would block"})});
    EXPECT_TRUE(waitUntil([&] { return peer->received() == first + std::string(100, 'y'); }));
}

TEST_F(SocketsListen, AcceptedConnectionThatIsOverIsClosedWhenTheNextIsAccepted)
{
    std::vector<SOCKET> closed;
    sockets.OnSessionClosed = [&](TSockets*, SOCKET socket) { closed.push_back(socket); };
    acceptEveryConnection();
    const std::uint16_t port = listenOnFreePort();
    LoopbackClient one(port);
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    one.close();
    // The peer's close is only notified; the component keeps the handle, so the listener and the
    // finished connection are both still counted.
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }));
    EXPECT_EQ(layer.openSockets(), 2u) << "kept until another takes its place";

    LoopbackClient two(port);
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 2; }));
    EXPECT_EQ(sockets.FSocket, accepted[1]);
    EXPECT_EQ(layer.openSockets(), 2u) << "the listening socket and the new connection";
    // This close goes to the real layer directly. Its failure shows that the first handle is
    // already gone and that the second connection was not given the same one.
    EXPECT_EQ(layer.closesocket(accepted[0]), SOCKET_ERROR);
    EXPECT_EQ(layer.WSAGetLastError(), WSAENOTSOCK);
    EXPECT_TRUE(reports.empty());
}

TEST_F(SocketsListen, ServiceLookupOutOfDescriptorsIsReportedAndMakesNoSocket)
{
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"SListen", [&] { sockets.SListen(); }},
        {"SConnect",
         [&] {
             // A numeric address needs no host lookup, which leaves the service lookup as the one
             // step that can fail.
             sockets.IPAddr = "127.0.0.1";
             sockets.SConnect();
         }},
    };
    winsock.failCall("getservbyname", WSAEMFILE);
    // A name rather than a number, so the port can only come from the failing service lookup.
    sockets.Port = "finger";
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        reports.clear();
        EXPECT_NO_THROW(operation()); // not the conversion failure of an unknown name
        EXPECT_EQ(reports, std::vector<Report>{Report({INVALID_SOCKET, WSAEMFILE, "Too many open files"})});
        EXPECT_EQ(layer.openSockets(), 0u);
    }
}

TEST_F(SocketsListen, EarlierConnectionKeepsItsNotificationsAfterASecondIsAccepted)
{
    std::vector<SOCKET> readable;
    sockets.OnDataAvailable = [&](TSockets*, SOCKET socket) { readable.push_back(socket); };
    acceptEveryConnection();
    const std::uint16_t port = listenOnFreePort();
    LoopbackClient one(port);
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    LoopbackClient two(port);
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 2; }));
    // The first peer is still connected here, so accepting the second moves FSocket on without
    // closing the first connection.
    EXPECT_EQ(sockets.FSocket, accepted[1]);
    EXPECT_NE(accepted[0], accepted[1]);

    ASSERT_TRUE(one.send("1"));
    ASSERT_TRUE(waitUntil([&] { return readable.size() == 1; }));
    EXPECT_EQ(readable[0], accepted[0]) << "raised with the first connection's own handle";

    sockets.CancelListen();
    EXPECT_EQ(sockets.FSocket, accepted[1]) << "CancelListen leaves the current connection alone";
    sockets.Disconnect();
    ASSERT_TRUE(waitUntil([&] { return two.received().empty() && two.closedByOther(); }));
    // The pause gives a mistaken close of the first connection time to reach its client before the
    // check.
    settle();
    one.received();
    EXPECT_FALSE(one.closedByOther()) << "the earlier connection stays open";
    EXPECT_TRUE(reports.empty());
}

TEST_F(SocketsListen, BlockingModeServesAWaitingConnectionWithoutNotifications)
{
    int offered = 0;
    sockets.OnSessionAvailable = [&](TSockets*, SOCKET) { ++offered; };
    sockets.SetNonBlocking(false);
    sockets.Timeout = 5;
    // No handler accepts this connection: it waits in the system's queue until SAccept is called
    // below.
    LoopbackClient client(listenOnFreePort());
    ASSERT_TRUE(client.connected());
    const SOCKET s = sockets.SAccept();
    EXPECT_GE(s, 0);
    EXPECT_EQ(s, sockets.FSocket);
    EXPECT_FALSE(sockets.Handle()->hasTimer(10));
    EXPECT_EQ(sockets.GetPeerPort(s), std::to_string(client.localPort()));
    sockets.SetText("blocking reply");
    sockets.Disconnect();
    EXPECT_TRUE(waitUntil([&] { return client.received() == "blocking reply" && client.closedByOther(); }));
    // Runs the event loop once more, so that a notification still on its way would be counted
    // before the check for 0.
    settle();
    EXPECT_EQ(offered, 0);
    EXPECT_TRUE(reports.empty());
}

TEST_F(SocketsListen, BlockingAcceptThatTimesOutReportsTheTimeoutThenTheAcceptAndReturnsMinusOne)
{
    sockets.SetNonBlocking(false);
    sockets.Timeout = 1;
    listenOnFreePort();
    EXPECT_EQ(sockets.SAccept(), INVALID_SOCKET);
    // The order matters: the timeout is reported first, then the accept that it interrupted.
    EXPECT_EQ(reports, (std::vector<Report>{{INVALID_SOCKET, 10060, "Blocking call timed out"},
                                            {INVALID_SOCKET, 10004, "Interrupted system call"}}));
    EXPECT_EQ(sockets.FSocket, INVALID_SOCKET);
    EXPECT_FALSE(sockets.Handle()->hasTimer(10));
}

TEST_F(SocketsListen, DisconnectFromAHandlerCancelsABlockingSendFirst)
{
    sockets.SetNonBlocking(false);
    sockets.Timeout = 10;
    LoopbackClient client(listenOnFreePort());
    ASSERT_GE(sockets.SAccept(), 0);
    bool wasBlocking = false;
    // The timer can fire only because the waiting send keeps the event loop running. WSAIsBlocking
    // is read before Disconnect, which ends the blocking call.
    QTimer::singleShot(100, [&] {
        wasBlocking = sockets.winsock().WSAIsBlocking();
        sockets.Disconnect();
    });
    // 32 << 20 is 33,554,432 bytes.
    sockets.SetText(std::string(32 << 20, 's')); // more than the loopback buffers take while the client reads nothing
    EXPECT_TRUE(wasBlocking) << "the handler ran while the send waited";
    // The interrupted send is reported with INVALID_SOCKET, because Disconnect has already given
    // up the handle by then. Disconnect itself adds no report.
    EXPECT_EQ(reports, std::vector<Report>{Report({INVALID_SOCKET, 10004, "Interrupted system call"})});
    EXPECT_EQ(sockets.FSocket, INVALID_SOCKET);
    EXPECT_FALSE(sockets.Handle()->hasTimer(10));
    EXPECT_TRUE(waitUntil([&] { return client.received().size() > 0 && client.closedByOther(); }));
}

TEST_F(SocketsListen, FailedSocketIsReportedAndTheBindThatFollowsFailsOnNoSocket)
{
    // Unlike a missing IPv6 family, this error is reported. SListen then goes on to bind with
    // INVALID_SOCKET, which gives the second report, and nothing is reported after that.
    winsock.failCall("socket", 10024);
    sockets.Port = "0";
    sockets.SListen();
    EXPECT_EQ(reports, (std::vector<Report>{{INVALID_SOCKET, 10024, "Too many open files"},
                                            {INVALID_SOCKET, 10038, "Socket operation on non-socket"}}));
    EXPECT_EQ(sockets.FListenSocket, INVALID_SOCKET);
    EXPECT_EQ(layer.openSockets(), 0u);
}

} // namespace
