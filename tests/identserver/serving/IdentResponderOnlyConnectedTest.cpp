// The ident responder answering only hosts this user is connected to, in a network namespace of the test's own.
#include "identserver/serving/IdentResponder.h"

#include "sockets/Sockets.h"
#include "tests/identserver/serving/ServingFixture.h"
#include "tests/support/ChildTestEnd.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/NetlinkRefusal.h"
#include "tests/support/NetworkNamespace.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Outcome = RecentLookups::Outcome;

// A connection of this user from `source` to a listener on `host`, both ends open for the scope:
// the asker at `host` (or at `source`, by the listener's end) is a host this user is connected to.
class HeldConnection
{
public:
    explicit HeldConnection(const char* host, const char* source = "127.0.0.1")
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &address.sin_addr);
        socklen_t length = sizeof address;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool listening = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                               ::listen(listener_, 1) == 0 &&
                               ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        connected_ = listening && ::bind(client_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                     ::connect(client_, reinterpret_cast<sockaddr*>(&address), length) == 0;
        sockaddr_in local{};
        length = sizeof local;
        ::getsockname(client_, reinterpret_cast<sockaddr*>(&local), &length);
        localPort_ = ntohs(local.sin_port);
        remotePort_ = ntohs(address.sin_port);
    }
    ~HeldConnection()
    {
        ::close(client_);
        ::close(listener_);
    }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

    bool connected() const { return connected_; }
    // The query an IRC server asks about this connection: our port, then its.
    std::string query() const { return std::to_string(localPort_) + ", " + std::to_string(remotePort_) + "\r\n"; }
    std::string pair() const { return std::to_string(localPort_) + ", " + std::to_string(remotePort_); }

private:
    int listener_ = -1;
    int client_ = -1;
    bool connected_ = false;
    std::uint16_t localPort_ = 0;
    std::uint16_t remotePort_ = 0;
};

// One lookup from 127.0.0.1 (source `from`) with `query`: the reply, and how the lookup was recorded.
struct Lookup
{
    std::string reply;
    Outcome outcome = Outcome::Answered;
    std::string pair; // the asker's port, then ours
};

Lookup lookUp(ServingFixture& server, const std::string& query)
{
    Lookup lookup;
    LoopbackClient asker;
    EXPECT_TRUE(asker.connectTo(server.port));
    EXPECT_TRUE(asker.send(query));
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed);
    lookup.reply = asker.received();
    lookup.pair = std::to_string(asker.localPort()) + ", " + std::to_string(server.port);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.responder.lookups().size() == 1u; }, 5000));
    if (!server.responder.lookups().empty())
        lookup.outcome = server.responder.lookups().at(0).outcome;
    return lookup;
}

// Runs `work` in a death-test child inside a network namespace of its own: there, no connection
// but the test's is open, whatever else runs on the machine.
void inPrivateNetwork(const std::function<void()>& work)
{
    if (!privateNetworkAvailable())
        GTEST_SKIP() << "no private network namespace allowed here";
    EXPECT_EXIT(runAndEnd(enterPrivateNetwork(), "could not enter a private network", work),
                ::testing::ExitedWithCode(0), "");
}

TEST(ResponderOnlyConnected, AHostThisUserIsConnectedToGetsTheUserId)
{
    inPrivateNetwork([] {
        ServingFixture server;
        server.responder.onlyConnectedHosts = true;
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.responder.connectedHostsWork());
        const HeldConnection irc("127.0.0.1");
        ASSERT_TRUE(irc.connected());
        // Asked about the held connection (found at once), and about another pair (a NAT's).
        const Lookup named = lookUp(server, irc.query());
        EXPECT_EQ(named.reply, irc.pair() + " : USERID : UNIX : guest\r\n");
        EXPECT_EQ(named.outcome, Outcome::Answered);
        server.responder.lookups().clear();
        const Lookup translated = lookUp(server, "40000, 6667\r\n");
        EXPECT_EQ(translated.reply, "40000, 6667 : USERID : UNIX : guest\r\n");
    });
}

TEST(ResponderOnlyConnected, AStrangerGetsNoUser)
{
    inPrivateNetwork([] {
        ServingFixture server;
        server.responder.onlyConnectedHosts = true;
        ASSERT_TRUE(server.start());
        const HeldConnection elsewhere("127.0.0.2", "127.0.0.3"); // connected, but not to the asker
        ASSERT_TRUE(elsewhere.connected());
        const Lookup lookup = lookUp(server, "6191, 23\r\n");
        EXPECT_EQ(lookup.reply, "6191, 23 : ERROR : NO-USER\r\n");
        EXPECT_EQ(lookup.outcome, Outcome::NotConnected);
        // A query that is no pair is refused for the connection's own pair.
        server.responder.lookups().clear();
        const Lookup malformed = lookUp(server, "hello\r\n");
        EXPECT_EQ(malformed.reply, malformed.pair + " : ERROR : NO-USER\r\n");
        EXPECT_EQ(malformed.outcome, Outcome::NotConnected);
    });
}

TEST(ResponderOnlyConnected, OffEveryHostIsAnsweredAsBefore)
{
    inPrivateNetwork([] {
        ServingFixture server;
        ASSERT_FALSE(server.responder.onlyConnectedHosts) << "off unless set";
        ASSERT_TRUE(server.start());
        const Lookup lookup = lookUp(server, "6191, 23\r\n");
        EXPECT_EQ(lookup.reply, "6191, 23 : USERID : UNIX : guest\r\n");
        EXPECT_EQ(lookup.outcome, Outcome::Answered);
    });
}

// Without the kernel's answer no host can be known to be connected: each gets NO-USER, never USERID.
TEST(ResponderOnlyConnected, WhenTheKernelRefusesNothingIsAnsweredWithTheUserId)
{
    inPrivateNetwork([] {
        ASSERT_TRUE(refuseNetlinkSockets());
        ServingFixture server;
        server.responder.onlyConnectedHosts = true;
        ASSERT_TRUE(server.start());
        EXPECT_FALSE(server.responder.connectedHostsWork());
        const HeldConnection irc("127.0.0.1");
        ASSERT_TRUE(irc.connected());
        const Lookup lookup = lookUp(server, irc.query());
        EXPECT_EQ(lookup.reply, irc.pair() + " : ERROR : NO-USER\r\n");
        EXPECT_EQ(lookup.outcome, Outcome::NotConnected);
    });
}

} // namespace
