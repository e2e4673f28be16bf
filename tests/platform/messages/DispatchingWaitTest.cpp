// The dispatching wait: its condition is checked at the start and on each wake, never on a timer of its own.
#include "platform/messages/DispatchingWait.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(DispatchingWait, ChecksItsConditionOnlyAtTheStartAndOnEachWake)
{
    DispatchingWait wait;
    bool ready = false;
    int checks = 0;
    QTimer::singleShot(0, [&] { ready = true; });     // true from now on, but nobody says so
    QTimer::singleShot(100, [&] { wait.wake(); });    // the wake that ends the wait
    QTimer::singleShot(5000, [&] { wait.cancel(); }); // bounds the test if the wake is lost
    EXPECT_TRUE(wait.run([&] {
        ++checks;
        return ready;
    }));
    EXPECT_EQ(checks, 2) << "a polling wait checks over and over";
    EXPECT_FALSE(wait.running());
}

TEST(DispatchingWait, WakeWithTheConditionFalseWaitsOnAndCancelEndsIt)
{
    DispatchingWait wait;
    wait.wake(); // no wait runs: nothing happens
    wait.cancel();
    bool woken = false;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(wait.running());
        wait.wake();
        woken = true;
        QTimer::singleShot(0, [&] { wait.cancel(); });
    });
    EXPECT_FALSE(wait.run([] { return false; }));
    EXPECT_TRUE(woken);
    EXPECT_TRUE(wait.run([] { return true; })) << "a condition that holds at once needs no loop";
}

} // namespace
