// SignalBridge: a signal raised in the process reaches the event loop as a call, and the old handler comes back.
#include "platform/program/SignalBridge.h"

#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

void (*currentHandler(int number))(int)
{
    struct sigaction now
    {
    };
    sigaction(number, nullptr, &now);
    return now.sa_handler;
}

TEST(SignalBridgeTest, SignalsArriveOnTheEventLoopInOrderAndTheOldHandlersComeBack)
{
    std::vector<int> received;
    {
        const SignalBridge bridge({SIGTERM, SIGHUP}, [&received](int number) { received.push_back(number); });
        // Without the bridge either signal would end this test binary.
        ASSERT_EQ(std::raise(SIGTERM), 0);
        ASSERT_EQ(std::raise(SIGHUP), 0);
        EXPECT_TRUE(received.empty()); // nothing runs inside the handler
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 5000));
        EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP}));
    }
    EXPECT_EQ(currentHandler(SIGTERM), SIG_DFL);
    EXPECT_EQ(currentHandler(SIGHUP), SIG_DFL);
}

} // namespace
