// Message windows: posted messages in order, timers by identifier, nothing delivered to a destroyed window.
#include "platform/messages/MessageWindow.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

namespace {

using Message = std::tuple<UINT, WPARAM, LPARAM>;

TEST(MessageWindow, PostedMessagesArriveInOrderWithTheirParameters)
{
    MessageWindow window;
    std::vector<Message> seen;
    window.setProcedure([&](UINT msg, WPARAM w, LPARAM l) { seen.emplace_back(msg, w, l); });
    // The lParam packs two values: FD_CLOSE in the low word and 10054 in the high word, which the
    // checks below take apart again.
    EXPECT_TRUE(PostMessage(&window, WM_USER, 7, WSAMAKESELECTREPLY(FD_CLOSE, 10054)));
    EXPECT_TRUE(PostMessage(&window, WM_USER + 1, 8, -1));
    EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
    // The event loop has not run yet in this test; qWaitFor below runs it and so lets the handler
    // see both messages.
    EXPECT_TRUE(seen.empty()) << "handled from the event loop, not inside PostMessage";
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 5000));
    EXPECT_EQ(seen[0], Message(WM_USER, 7, (10054 << 16) | FD_CLOSE));
    EXPECT_EQ(seen[1], Message(WM_USER + 1, 8, -1));
    EXPECT_EQ(HIWORD(std::get<2>(seen[0])), 10054);
    EXPECT_EQ(LOWORD(std::get<2>(seen[0])), FD_CLOSE);

    // Messages still queued for a window that is destroyed are dropped.
    int late = 0;
    // Held by pointer so that the window can be destroyed halfway, with a message queued and a
    // timer armed.
    auto doomed = std::make_unique<MessageWindow>();
    doomed->setProcedure([&](UINT, WPARAM, LPARAM) { ++late; });
    PostMessage(doomed.get(), WM_USER, 0, 0);
    doomed->setTimer(10, 1);
    doomed.reset();
    // Runs the event loop well past the 1 ms timer, so a message or tick that outlived the window
    // would be counted.
    QTest::qWait(50);
    EXPECT_EQ(late, 0);
}

TEST(MessageWindow, TimersAreKeptByIdentifierAndReArmingReplaces)
{
    MessageWindow window;
    std::vector<WPARAM> ticks;
    window.setProcedure([&](UINT msg, WPARAM id, LPARAM) {
        if (msg == WM_TIMER) {
            ticks.push_back(id);
            // A timer repeats until it is killed, so killing it in its own handler gives one tick
            // per identifier, and two ticks mean that both timers fired.
            KillTimer(&window, id);
        }
    });
    EXPECT_EQ(SetTimer(&window, 10, 60000), 10u);
    EXPECT_EQ(window.timerPeriod(10), 60000u);
    // Were the 60000 ms timer still in force, identifier 10 would not tick within the 5000 ms
    // wait.
    SetTimer(&window, 10, 20); // replaces the long one
    EXPECT_EQ(window.timerPeriod(10), 20u);
    SetTimer(&window, 11, 30);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.size() == 2; }, 5000));
    // Identifier 10 is armed first and has the shorter period, 20 ms against 30, so it ticks
    // first.
    EXPECT_EQ(ticks, (std::vector<WPARAM>{10, 11}));
    EXPECT_FALSE(window.hasTimer(10));
    EXPECT_FALSE(KillTimer(&window, 10)) << "not armed";
    EXPECT_EQ(window.timerPeriod(10), 0u);
    // Long enough for either timer to fire again if its kill had failed.
    QTest::qWait(60);
    EXPECT_EQ(ticks.size(), 2u) << "a killed timer stays quiet";
}

} // namespace
