// The responder's close after a reply: clean (FIN, not a reset) however much the asker sent beyond its query.
#include "identserver/IdentServer.h"
#include "tests/identserver/IdentAsker.h"
#include "tests/identserver/ServerFormFixture.h"

#include "sockets/Sockets.h"

#include <QLineEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>

namespace {

struct CloseCase
{
    const char* name;
    std::string sent;
    bool halfClose; // the asker ends its side after sending
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResponderClose : public ServerFormFixture, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(ResponderClose, IsCleanAndCarriesTheReply)
{
    start();
    form->UserIDEdit->setText(QStringLiteral("guest"));
    form->SystemEdit->setText(QStringLiteral("UNIX"));
    form->ActiveBtn->click();
    ASSERT_TRUE(form->ActiveBtn->isChecked());
    const auto port =
        static_cast<std::uint16_t>(std::stoi(form->Sockets1->GetLocalPort(form->Sockets1->FListenSocket)));

    IdentAsker asker;
    ASSERT_TRUE(asker.connectTo(port));
    ASSERT_TRUE(asker.send(GetParam().sent));
    if (GetParam().halfClose)
        asker.halfClose();
    EXPECT_EQ(asker.awaitEnd(), IdentAsker::End::Closed) << "a clean close, not a reset";
    EXPECT_EQ(asker.received(), "6191, 23 : USERID : UNIX : guest\r\n");
}

// The server reads at most 8192 bytes at a time: beyond that, bytes are still waiting when it closes.
INSTANTIATE_TEST_SUITE_P(BytesBeyondTheQuery, ResponderClose,
                         ::testing::Values(CloseCase{"withinOneRead", "6191, 23\r\n" + std::string(3000, 'z'), false},
                                           CloseCase{"beyondOneRead", "6191, 23\r\n" + std::string(30000, 'z'), false},
                                           CloseCase{"queryThenEnd", "6191, 23\r\n", true}),
                         [](const ::testing::TestParamInfo<CloseCase>& one) { return std::string(one.param.name); });

} // namespace
