// The ident responder over both families: one listening socket for IPv4 and IPv6, and IPv4 alone without IPv6.
#include "identserver/serving/IdentResponder.h"

#include "platform/winsock/PosixWinSock.h"
#include "sockets/Sockets.h"
#include "tests/identserver/serving/ServingFixture.h"
#include "tests/support/FaultyWinSock.h"
#include "tests/support/LoopbackClient.h"

#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

struct FamilyCase
{
    const char* asker;   // the address the asker connects to
    bool withoutIPv6;    // the machine has no IPv6: creating an IPv6 socket fails
    bool accepted;       // whether the connection is taken
    const char* keyedAs; // the address its connection is counted under
};

class ResponderFamilies : public ::testing::TestWithParam<FamilyCase>
{
protected:
    ResponderFamilies()
    {
        if (GetParam().withoutIPv6)
            faulty.failCall("socket(AF_INET6)", WSAEAFNOSUPPORT);
    }

    PosixWinSock layer;
    FaultyWinSock faulty{layer};
};

TEST_P(ResponderFamilies, AnswersOverTheFamiliesTheListenerTakes)
{
    ServingFixture server{faulty};
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.boxes.boxes().empty()) << "no IPv6 is no failure";
    EXPECT_TRUE(server.failures.empty()) << "no IPv6 is no failure";
    const std::string port = std::to_string(server.port);

    LoopbackClient asker;
    const bool connected = asker.connectTo(static_cast<std::uint16_t>(std::stoi(port)), nullptr, GetParam().asker);
    ASSERT_EQ(connected, GetParam().accepted) << GetParam().asker;
    if (!connected)
        return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.responder.servedConnections() == 1u; }, 5000));
    const std::optional<SOCKET> served = server.responder.connections().oldestFrom(GetParam().keyedAs);
    ASSERT_TRUE(served.has_value()) << "counted under " << GetParam().keyedAs;
    // The ports the server sees are the connection's own, whatever the family.
    EXPECT_EQ(server.sockets.GetPeerPort(*served), std::to_string(asker.localPort()));
    EXPECT_EQ(server.sockets.GetLocalPort(*served), port);

    ASSERT_TRUE(asker.send(std::to_string(asker.localPort()) + ", " + port + "\r\n"));
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed) << "a clean close, not a reset";
    EXPECT_EQ(asker.received(), std::to_string(asker.localPort()) + ", " + port + " : USERID : UNIX : guest\r\n");
    EXPECT_TRUE(server.boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Families, ResponderFamilies,
                         ::testing::Values(FamilyCase{"127.0.0.1", false, true, "127.0.0.1"},
                                           FamilyCase{"::1", false, true, "::1"},
                                           FamilyCase{"127.0.0.1", true, true, "127.0.0.1"},
                                           FamilyCase{"::1", true, false, ""}),
                         [](const ::testing::TestParamInfo<FamilyCase>& param) {
                             return std::string(param.param.withoutIPv6 ? "IPv4Only" : "Dual") + "To" +
                                    (std::string(param.param.asker) == "::1" ? "IPv6" : "IPv4");
                         });

} // namespace
