// The ident responder on a bare component, answering real loopback clients.
#include "identserver/serving/IdentResponder.h"

#include "sockets/Sockets.h"
#include "tests/identserver/serving/ServingFixture.h"
#include "tests/support/LoopbackClient.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Checks the responder end to end: each test starts a server on a free port, plays one or more
// askers over real loopback sockets, and compares the bytes each receives and the way its
// connection ended. Server and askers share the test's thread, so the server moves on only while a
// wait dispatches events, and tests choose between dispatching waits and plain sleeps on that
// account. Limits and delays are set on the responder before startServing(), which must come
// before any connect because it fills in the port. A fresh fixture per test keeps those settings
// from leaking into the next.
class Responder : public ::testing::Test
{
protected:
    // Starts serving as guest/UNIX on a free port.
    void startServing()
    {
        ASSERT_TRUE(server.start());
        port = server.port;
    }

    // The reply due when the query names no usable pair: the asker's port first, then the
    // server's. An asker on port 40000 of a server on 5000 gets "40000, 5000 : USERID : UNIX :
    // guest". Needs a connected asker and a started server.
    std::string ownPairReply(const LoopbackClient& asker) const
    {
        return std::to_string(asker.localPort()) + ", " + std::to_string(port) + " : USERID : UNIX : guest\r\n";
    }

    ServingFixture server;
    // 0 until startServing() has run.
    std::uint16_t port = 0;
};

TEST_F(Responder, BytesAfterTheQueryLineDoNotTurnTheCloseIntoAReset)
{
    startServing();
    LoopbackClient asker;
    ASSERT_TRUE(asker.connectTo(port));
    // Query and surplus leave in one send. Closing a TCP socket with unread input makes the system
    // send a reset, which could cost the asker its reply, so the surplus must not be left unread.
    ASSERT_TRUE(asker.send("6191, 23\r\n" + std::string(3000, 'z')));
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed);
    EXPECT_EQ(asker.received(), "6191, 23 : USERID : UNIX : guest\r\n");
}

struct QueryCase
{
    const char* name;
    // Sent exactly as written, so a case without a line end really leaves the line open.
    std::string query;
    const char* askedPair; // nullptr: the connection's own pair
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// QueryCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const QueryCase& c, std::ostream* os)
{
    *os << c.name;
}

// Responder is a plain fixture for TEST_F, so the parameter comes from WithParamInterface instead
// of TestWithParam, which would bring in a second ::testing::Test base.
class Queries : public Responder, public ::testing::WithParamInterface<QueryCase>
{
};

TEST_P(Queries, AnswerTheAskedPairOrTheConnectionsOwn)
{
    startServing();
    LoopbackClient asker;
    ASSERT_TRUE(asker.connectTo(port));
    ASSERT_TRUE(asker.send(GetParam().query));
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed);
    const std::string expected = GetParam().askedPair != nullptr
                                     ? std::string(GetParam().askedPair) + " : USERID : UNIX : guest\r\n"
                                     : ownPairReply(asker);
    EXPECT_EQ(asker.received(), expected);
}

// The first two cases show that spaces, tabs and a bare LF are accepted and that the reply writes
// the pair in one uniform form. Ports 0 and 70000 lie outside 1 to 65535, so the whole pair is
// dropped for the connection's own. The last case ends neither its line nor its side, so its
// length alone has to bring the reply. Case names become test names: letters, digits and no
// duplicates.
INSTANTIATE_TEST_SUITE_P(
    Table, Queries,
    ::testing::Values(QueryCase{"OtherPair", "6191 , 23\r\n", "6191, 23"},
                      QueryCase{"LfOnly", "\t6191,23 \n", "6191, 23"}, QueryCase{"EmptyLine", "\r\n", nullptr},
                      QueryCase{"Garbage", "GET / HTTP/1.0\r\n", nullptr}, QueryCase{"PortZero", "0, 23\r\n", nullptr},
                      QueryCase{"Port70000", "70000, 23\r\n", nullptr},
                      QueryCase{"ThousandBytesNoLineEnd", std::string(1000, '7'), nullptr}),
    [](const ::testing::TestParamInfo<QueryCase>& param) { return std::string(param.param.name); });

// The text would be a valid pair, but without a line end it does not count as a query, so the
// reply names the connection's own ports and not 6191 and 23.
TEST_F(Responder, LineWithoutEndIsAnsweredWithTheOwnPairWhenTheAskerHalfCloses)
{
    startServing();
    LoopbackClient asker;
    ASSERT_TRUE(asker.connectTo(port));
    ASSERT_TRUE(asker.send("6191, 23"));
    asker.halfClose();
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed);
    EXPECT_EQ(asker.received(), ownPairReply(asker));
}

TEST_F(Responder, QueryArrivingByteByByteIsAnsweredOnceItsLineEnds)
{
    startServing();
    LoopbackClient asker;
    ASSERT_TRUE(asker.connectTo(port));
    const std::string query = "6191, 23\r\n";
    // Stops one byte short: of the ten bytes, nine go out here, the last being the CR, which must
    // not end the line by itself. The LF follows after the loop.
    for (std::size_t i = 0; i + 1 < query.size(); ++i) {
        ASSERT_TRUE(asker.send(query.substr(i, 1)));
        // Dispatches events, so the server reads this byte alone before the next one is sent.
        QTest::qWait(10);
        ASSERT_EQ(asker.poll(), LoopbackClient::End::Open) << "answered before the line end, after byte " << i;
        ASSERT_TRUE(asker.received().empty());
    }
    ASSERT_TRUE(asker.send("\n"));
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed);
    EXPECT_EQ(asker.received(), "6191, 23 : USERID : UNIX : guest\r\n");
}

TEST_F(Responder, SilentAskerGetsNoReplyAndIsClosedAtTheQueryDeadline)
{
    server.responder.queryDeadline = 300ms;
    startServing();
    QElapsedTimer sinceBeforeTheConnect;
    // Started before the connect so that the measured time can only be longer than the server's
    // own count from its accept, never shorter.
    sinceBeforeTheConnect.start();
    LoopbackClient asker;
    ASSERT_TRUE(asker.connectTo(port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.responder.servedConnections() == 1u; }, 2000));
    EXPECT_EQ(asker.awaitEnd(5000), LoopbackClient::End::Closed);
    // The accept came after the connect began, so the deadline cannot have come any sooner.
    EXPECT_GE(sinceBeforeTheConnect.elapsed(), 300) << "closed before the deadline";
    EXPECT_TRUE(asker.received().empty());
    // Checked without waiting: once the asker sees the end, the server must already have dropped
    // the connection.
    EXPECT_EQ(server.responder.servedConnections(), 0u);
}

TEST_F(Responder, ResetFromOneClientLeavesTheServerAnsweringOthers)
{
    startServing();
    LoopbackClient silent;
    LoopbackClient halfway;
    ASSERT_TRUE(silent.connectTo(port));
    ASSERT_TRUE(halfway.connectTo(port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.responder.servedConnections() == 2u; }, 2000));
    ASSERT_TRUE(halfway.send("12, "));
    // Lets the server read the partial query, so the two resets hit different states: one
    // connection still silent, one with half a line buffered.
    QTest::qWait(50);
    silent.reset();
    halfway.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.responder.servedConnections() == 0u; }, 2000));

    LoopbackClient next;
    ASSERT_TRUE(next.connectTo(port));
    ASSERT_TRUE(next.send("1, 2\r\n"));
    next.awaitEnd();
    EXPECT_EQ(next.received(), "1, 2 : USERID : UNIX : guest\r\n");
    EXPECT_TRUE(server.boxes.boxes().empty());
    EXPECT_TRUE(server.failures.empty()) << "still serving";
}

TEST_F(Responder, BeyondTheConnectionLimitTheOldestIsClosedWithoutReply)
{
    server.responder.connectionLimit = 3;
    startServing();
    std::vector<std::unique_ptr<LoopbackClient>> askers;
    for (int i = 0; i < 4; ++i) {
        askers.push_back(std::make_unique<LoopbackClient>());
        ASSERT_TRUE(askers.back()->connectTo(port));
        // Waiting after each connect makes the accept order match the vector, so askers[0] is
        // surely the oldest. The count goes 1, 2, 3 and stays at 3 for the fourth.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return server.responder.servedConnections() == std::min<std::size_t>(i + 1, 3); }, 2000));
    }
    EXPECT_EQ(askers[0]->awaitEnd(), LoopbackClient::End::Closed);
    EXPECT_TRUE(askers[0]->received().empty());
    for (int i = 1; i < 4; ++i) {
        ASSERT_TRUE(askers[i]->send("1, 2\r\n"));
        EXPECT_EQ(askers[i]->awaitEnd(), LoopbackClient::End::Closed);
        EXPECT_EQ(askers[i]->received(), "1, 2 : USERID : UNIX : guest\r\n") << i;
    }
}

TEST_F(Responder, OutOfDescriptorsPausesAcceptingWithoutABoxAndThenGoesOn)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtime checks memory through a pipe, which a process out of descriptors cannot make.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    server.responder.acceptPause = 50ms;
    startServing();
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);

    // Connected before the limit drops, since its socket needs a descriptor too. No other
    // connection is held, so the server has none to close for a free descriptor and can only
    // pause.
    LoopbackClient asker;
    ASSERT_TRUE(asker.startConnect(port));
    // The highest descriptor in use is the asker's; the accepted one would need another.
    const int probe = ::dup(0);
    // dup() returns the lowest free descriptor, so all below it are taken. If it returns 20, a
    // limit of 20 allows 0 to 19 and leaves none for accept.
    ASSERT_GE(probe, 0);
    ::close(probe);
    // Only the soft limit changes; with the hard limit kept, the process may raise it again
    // afterwards.
    const rlimit tight{static_cast<rlim_t>(probe), original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Six times the 50 ms pause, so accepting is retried several times during the shortage.
    QTest::qWait(300); // accept fails for a while: no box, still listening, no reply yet
    ::setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_TRUE(server.boxes.boxes().empty());
    EXPECT_TRUE(server.failures.empty()) << "still serving";
    EXPECT_GE(server.sockets.FListenSocket, 0);

    ASSERT_TRUE(asker.send("1, 2\r\n"));
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed);
    EXPECT_EQ(asker.received(), "1, 2 : USERID : UNIX : guest\r\n");
}

// Polls for about a second, sleeping with usleep() because a Qt wait would let the server accept
// and empty the queue under test.
bool allConnectWithoutDispatching(std::vector<std::unique_ptr<LoopbackClient>>& askers)
{
    for (int waited = 0; waited < 500; ++waited) {
        if (std::all_of(askers.begin(), askers.end(), [](auto& a) { return a->connected(); }))
            return true;
        ::usleep(2000);
    }
    return false;
}

TEST_F(Responder, FiftyOverlappingClientsEachGetThePairTheyAsked)
{
    startServing();
    constexpr int count = 50;
    std::vector<std::unique_ptr<LoopbackClient>> askers;
    for (int i = 0; i < count; ++i) {
        askers.push_back(std::make_unique<LoopbackClient>());
        ASSERT_TRUE(askers.back()->startConnect(port));
    }
    // The system completes every connect before the server takes any (nothing is dispatched
    // here): the queue of waiting connections is long enough for a burst of askers.
    EXPECT_TRUE(allConnectWithoutDispatching(askers));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.responder.servedConnections() == std::size_t{count}; }, 5000));

    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    // A fixed seed repeats the same order on each run. Asking in another order than connecting
    // exposes a server that matches replies to askers by arrival.
    std::shuffle(order.begin(), order.end(), std::mt19937(20261221));
    // Both ports differ from asker to asker (number 7 asks for its own port and 1007), so a reply
    // sent to the wrong connection fails the comparison.
    for (const int i : order)
        ASSERT_TRUE(askers[i]->send(std::to_string(askers[i]->localPort()) + ", " + std::to_string(1000 + i) + "\r\n"));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(askers[i]->awaitEnd(), LoopbackClient::End::Closed) << i;
        EXPECT_EQ(askers[i]->received(), std::to_string(askers[i]->localPort()) + ", " + std::to_string(1000 + i) +
                                             " : USERID : UNIX : guest\r\n")
            << i;
    }
    EXPECT_TRUE(server.boxes.boxes().empty());
}

TEST_F(Responder, FiftyOverlappingGarbageClientsEachGetTheirOwnPair)
{
    startServing();
    constexpr int count = 50;
    std::vector<std::unique_ptr<LoopbackClient>> askers;
    for (int i = 0; i < count; ++i) {
        askers.push_back(std::make_unique<LoopbackClient>());
        ASSERT_TRUE(askers.back()->startConnect(port));
    }
    // Unlike the test above, this wait dispatches events, so the server may accept while others
    // still connect.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(askers.begin(), askers.end(), [](auto& a) { return a->connected(); }); }, 5000));
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(1413));
    for (const int i : order)
        ASSERT_TRUE(askers[i]->send("garbage " + std::to_string(i) + "\r\n"));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(askers[i]->awaitEnd(), LoopbackClient::End::Closed) << i;
        // The garbage is never echoed; only the port of each asker tells the replies apart, so
        // each must be built from its own connection.
        EXPECT_EQ(askers[i]->received(), ownPairReply(*askers[i])) << i;
    }
    EXPECT_TRUE(server.boxes.boxes().empty());
}

} // namespace
