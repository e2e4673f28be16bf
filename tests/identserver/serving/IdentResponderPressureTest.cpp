// The responder under pressure, on real loopback connections: the query deadline, the caps, the listen queue, one send
// per reply.
#include "identserver/serving/IdentResponder.h"

#include "platform/winsock/PosixWinSock.h"
#include "sockets/Sockets.h"
#include "tests/identserver/serving/ServingFixture.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/ChildTestEnd.h"
#include "tests/support/FaultyWinSock.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/NetworkNamespace.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Askers = std::vector<std::unique_ptr<LoopbackClient>>;

// A bare responder serving guest/UNIX on a free port, through a WinSock stand-in of its own that counts the sends.
class Server
{
public:
    // Starts serving; false when nothing listens.
    bool start()
    {
        if (!serving.start())
            return false;
        port = serving.port;
        return true;
    }
    IdentResponder& responder() { return serving.responder; }

    // Connects one more asker (from `source` when given) and waits until the server holds it or closed one for it.
    LoopbackClient& connect(Askers& askers, const char* source = nullptr)
    {
        askers.push_back(std::make_unique<LoopbackClient>());
        EXPECT_TRUE(askers.back()->connectTo(port, source));
        return *askers.back();
    }

    PosixWinSock layer;
    FaultyWinSock winsock{layer};
    ServingFixture serving{winsock};
    BoxRecorder& boxes = serving.boxes;
    std::uint16_t port = 0;
};

// Answered with the pair "1, 2" it asks for.
void expectAnswered(LoopbackClient& asker)
{
    ASSERT_TRUE(asker.send("1, 2\r\n"));
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed);
    EXPECT_EQ(asker.received(), "1, 2 : USERID : UNIX : guest\r\n");
}

// Closed by the server without a byte of reply.
void expectClosedWithoutReply(LoopbackClient& asker)
{
    EXPECT_NE(asker.awaitEnd(), LoopbackClient::End::Open);
    EXPECT_TRUE(asker.received().empty()) << asker.received();
}

TEST(ResponderPressure, TheReplyGoesOutInOneSend)
{
    Server server;
    ASSERT_TRUE(server.start());
    Askers askers;
    LoopbackClient& asker = server.connect(askers);
    ASSERT_TRUE(asker.send("6191, 23\r\n"));
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed);
    const std::string reply = "6191, 23 : USERID : UNIX : guest\r\n";
    EXPECT_EQ(asker.received(), reply);
    EXPECT_EQ(server.winsock.sendLengths(), std::vector<int>{static_cast<int>(reply.size())});
}

TEST(ResponderPressure, AskerDrippingBytesIsClosedAtTheDeadlineOfItsAcceptWithoutReply)
{
    Server server;
    server.responder().queryDeadline = 1s;
    ASSERT_TRUE(server.start());
    Askers askers;
    LoopbackClient& dripper = server.connect(askers);
    // A byte every 200 ms: each would renew a limit on silence, none may move the deadline.
    // Bounded: the old per-byte renewal would keep it open for 200 s (1,000 bytes).
    bool closedWhileDripping = false;
    for (int drip = 0; drip < 50 && !closedWhileDripping; ++drip) {
        closedWhileDripping = !dripper.send("1");
        QTest::qWait(200);
        closedWhileDripping = closedWhileDripping || dripper.poll() != LoopbackClient::End::Open;
    }
    EXPECT_TRUE(closedWhileDripping) << "still open after 10 s of drips";
    EXPECT_TRUE(dripper.received().empty()) << dripper.received();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.responder().servedConnections() == 0u; }, 5000));
    EXPECT_TRUE(server.boxes.boxes().empty());
}

TEST(ResponderPressure, AtTheConnectionCapAnAddressBeyondItsShareLosesItsOldestFirst)
{
    Server server;
    server.responder().connectionLimit = 3;
    server.responder().addressShare = 2;
    ASSERT_TRUE(server.start());
    const ConnectionTable& table = server.responder().connections();
    Askers askers;
    LoopbackClient& oldest = server.connect(askers);
    // Having sent part of a query keeps a connection over silent ones, but not over its address's share.
    ASSERT_TRUE(oldest.send("12, "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.size() == 1u && table.silentCount() == 0u; }, 5000));
    for (int i = 1; i < 5; ++i) {
        server.connect(askers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return table.countFrom("127.0.0.1") == std::min(i + 1, 3) + 0u; }, 5000));
    }
    expectClosedWithoutReply(*askers[0]);
    expectClosedWithoutReply(*askers[1]);
    for (int i = 2; i < 5; ++i)
        expectAnswered(*askers[i]);
}

TEST(ResponderPressure, AtTheConnectionCapSilentConnectionsGoBeforeOneThatHasSentPartOfAQuery)
{
    Server server;
    server.responder().connectionLimit = 3;
    ASSERT_TRUE(server.start());
    const ConnectionTable& table = server.responder().connections();
    Askers askers;
    LoopbackClient& talking = server.connect(askers);
    ASSERT_TRUE(talking.send("1, "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.size() == 1u && table.silentCount() == 0u; }, 5000));
    LoopbackClient& silentOld = server.connect(askers);
    LoopbackClient& silentNew = server.connect(askers);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.size() == 3u; }, 5000));
    LoopbackClient& newest = server.connect(askers); // the oldest silent one makes room

    expectClosedWithoutReply(silentOld);
    ASSERT_TRUE(talking.send("2\r\n"));
    EXPECT_EQ(talking.awaitEnd(), LoopbackClient::End::Closed);
    EXPECT_EQ(talking.received(), "1, 2 : USERID : UNIX : guest\r\n");
    expectAnswered(silentNew);
    expectAnswered(newest);
}

// The system's cut of the listen queue (net.core.somaxconn), or 0 when it cannot be read.
int systemListenQueueCap()
{
    std::ifstream file("/proc/sys/net/core/somaxconn");
    int cap = 0;
    file >> cap;
    return cap;
}

// Also: while there is room, one address may hold more than its share.
TEST(ResponderPressure, ABurstOfMoreThanAThousandAskersWaitsWholeInTheListenQueue)
{
    constexpr int count = 1100;
    if (systemListenQueueCap() < count)
        GTEST_SKIP() << "the system cuts listen queues below " << count;
    Server server;
    ASSERT_TRUE(server.start());
    Askers askers;
    for (int i = 0; i < count; ++i) {
        askers.push_back(std::make_unique<LoopbackClient>());
        ASSERT_TRUE(askers.back()->startConnect(server.port));
    }
    // Nothing is dispatched here, so the server takes none: every connect completes in the
    // queue, or the system drops its SYN and the asker waits a second for a retry.
    bool allConnected = false;
    for (int waited = 0; waited < 1000 && !allConnected; ++waited) {
        allConnected = std::all_of(askers.begin(), askers.end(), [](auto& asker) { return asker->connected(); });
        if (!allConnected)
            ::usleep(2000);
    }
    EXPECT_TRUE(allConnected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.responder().servedConnections() == std::size_t{count}; }, 10000));
    expectAnswered(*askers.back());
}

// A flood of silent connections from 127.0.0.2 while an asker from 127.0.0.1 takes its time.
void floodWhileAnAskerWaits()
{
    Server server;
    server.responder().connectionLimit = 8;
    server.responder().addressShare = 4;
    ASSERT_TRUE(server.start());
    Askers askers;
    LoopbackClient& asker = server.connect(askers, "127.0.0.1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.responder().servedConnections() == 1u; }, 5000));

    Askers flood;
    for (int i = 0; i < 40; ++i)
        server.connect(flood, "127.0.0.2");
    // The flooding address gives way each time: its newest seven fill the table beside the asker.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::count_if(flood.begin(), flood.end(),
                                 [](auto& f) { return f->poll() != LoopbackClient::End::Open; }) == 33;
        },
        10000));
    for (int i = 33; i < 40; ++i)
        EXPECT_EQ(flood[i]->poll(), LoopbackClient::End::Open) << i;
    EXPECT_EQ(server.responder().connections().countFrom("127.0.0.2"), 7u);

    expectAnswered(asker);
}

// Two source addresses exist only on the loopback of a network namespace of the test's own.
TEST(ResponderPressure, FloodFromOneAddressDoesNotCrowdOutAnAskerFromAnother)
{
    if (!privateNetworkAvailable())
        GTEST_SKIP() << "no private network namespace allowed here";
    EXPECT_EXIT(runAndEnd(enterPrivateNetwork(), "could not enter a private network", floodWhileAnAskerWaits),
                ::testing::ExitedWithCode(0), "");
}

} // namespace
