// The ident server over both families: one listening socket for IPv4 and IPv6, and IPv4 alone without IPv6.
#include "identserver/IdentResponder.h"
#include "identserver/IdentServer.h"
#include "tests/support/LoopbackClient.h"

#include "platform/winsock/PosixWinSock.h"
#include "sockets/Sockets.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/FaultyWinSock.h"
#include "tests/support/RecordingTrayShell.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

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
        setup.winsock = &faulty;
        setup.port = "0";
    }

    PosixWinSock layer;
    FaultyWinSock faulty{layer};
    BoxRecorder boxes;
    QTemporaryDir settingsDir;
    RecordingTrayShell tray;
    IdentSettingsSetup setup{settingsDir.filePath(QStringLiteral("ident-server.INI")), &tray};
};

TEST_P(ResponderFamilies, AnswersOverTheFamiliesTheListenerTakes)
{
    TIdentSettings form{nullptr, setup};
    form.UserIDEdit->setText("guest");
    form.SystemEdit->setText("UNIX");
    form.ActiveBtn->click();
    ASSERT_GE(form.Sockets1->FListenSocket, 0);
    EXPECT_TRUE(boxes.boxes().empty()) << "no IPv6 is no failure";
    const std::string port = form.Sockets1->GetLocalPort(form.Sockets1->FListenSocket);

    LoopbackClient asker;
    const bool connected = asker.connectTo(static_cast<std::uint16_t>(std::stoi(port)), nullptr, GetParam().asker);
    ASSERT_EQ(connected, GetParam().accepted) << GetParam().asker;
    if (!connected)
        return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Responder->ServedConnections() == 1u; }, 5000));
    const std::optional<SOCKET> served = form.Responder->Connections().OldestFrom(GetParam().keyedAs);
    ASSERT_TRUE(served.has_value()) << "counted under " << GetParam().keyedAs;
    // The ports the server sees are the connection's own, whatever the family.
    EXPECT_EQ(form.Sockets1->GetPeerPort(*served), std::to_string(asker.localPort()));
    EXPECT_EQ(form.Sockets1->GetLocalPort(*served), port);

    ASSERT_TRUE(asker.send(std::to_string(asker.localPort()) + ", " + port + "\r\n"));
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed) << "a clean close, not a reset";
    EXPECT_EQ(asker.received(), std::to_string(asker.localPort()) + ", " + port + " : USERID : UNIX : guest\r\n");
    EXPECT_TRUE(boxes.boxes().empty());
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
