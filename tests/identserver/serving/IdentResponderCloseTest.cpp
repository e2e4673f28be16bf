// The responder's close after a reply: clean (FIN, not a reset) however much the asker sent beyond its query.
#include "tests/identserver/serving/ServingFixture.h"
#include "tests/support/LoopbackClient.h"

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

class ResponderClose : public ::testing::TestWithParam<CloseCase>
{
protected:
    ServingFixture serving;
};

TEST_P(ResponderClose, IsCleanAndCarriesTheReply)
{
    ASSERT_TRUE(serving.start());
    LoopbackClient asker;
    ASSERT_TRUE(asker.connectTo(serving.port));
    ASSERT_TRUE(asker.send(GetParam().sent));
    if (GetParam().halfClose)
        asker.halfClose();
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed) << "a clean close, not a reset";
    EXPECT_EQ(asker.received(), "6191, 23 : USERID : UNIX : guest\r\n");
}

// The server reads at most 8192 bytes at a time: beyond that, bytes are still waiting when it closes.
INSTANTIATE_TEST_SUITE_P(BytesBeyondTheQuery, ResponderClose,
                         ::testing::Values(CloseCase{"withinOneRead", "6191, 23\r\n" + std::string(3000, 'z'), false},
                                           CloseCase{"beyondOneRead", "6191, 23\r\n" + std::string(30000, 'z'), false},
                                           CloseCase{"queryThenEnd", "6191, 23\r\n", true}),
                         [](const ::testing::TestParamInfo<CloseCase>& one) { return std::string(one.param.name); });

} // namespace
