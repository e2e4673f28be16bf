// DeliveryPass: what a pass delivers itself and what it leaves to Qt's queue, held posts and their hand-over, a
// handler's own loop; posted messages across windows in the order of posting, and a handler that keeps posting.
#include "platform/messages/DeliveryPass.h"
#include "platform/messages/MessageWindow.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr UINT noted = WM_USER + 1;
constexpr UINT postMore = WM_USER + 2;

// Two windows that note each message as "<window><number>"; a postMore message has the
// window post `wParam` more messages: to the other window and itself in turn.
class TwoWindows
{
public:
    TwoWindows()
    {
        for (MessageWindow* window : {&a, &b}) {
            window->setProcedure([this, window](UINT msg, WPARAM wParam, LPARAM lParam) {
                const char name = window == &a ? 'a' : 'b';
                if (msg == noted)
                    seen.push_back(name + std::to_string(lParam));
                MessageWindow& other = window == &a ? b : a;
                if (msg == postMore) {
                    for (WPARAM i = 0; i < wParam; ++i)
                        PostMessage(i % 2 == 0 ? &other : window, noted, 0, static_cast<LPARAM>(100 + i));
                }
            });
        }
    }
    MessageWindow a;
    MessageWindow b;
    std::vector<std::string> seen;
};

TEST(DeliveryOrder, MessagesOfTwoWindowsArriveInTheOrderTheyWerePosted)
{
    // From outside any delivery: a1 b2 a3 b4.
    TwoWindows windows;
    for (int i = 1; i <= 4; ++i)
        PostMessage(i % 2 == 1 ? &windows.a : &windows.b, noted, 0, i);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.seen.size() == 4; }, 5000));
    EXPECT_EQ(windows.seen, (std::vector<std::string>{"a1", "b2", "a3", "b4"}));

    // From a handler, during a delivery: b100 a101 b102 a103, then b5 posted after them.
    windows.seen.clear();
    PostMessage(&windows.a, postMore, 4, 0);
    PostMessage(&windows.b, noted, 0, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.seen.size() == 5; }, 5000));
    EXPECT_EQ(windows.seen, (std::vector<std::string>{"b5", "b100", "a101", "b102", "a103"}));
}

// A handler that re-posts its message at once, over and over, still lets a timer of no delay
// run: long before it gives up by itself (a bounded delivery hands over after 4,096 messages).
TEST(DeliveryOrder, AHandlerThatKeepsPostingLetsAZeroTimeTimerRun)
{
    constexpr long givesUpAfter = 1000000;
    MessageWindow window;
    long reposts = 0;
    bool timerRan = false;
    window.setProcedure([&](UINT msg, WPARAM, LPARAM) {
        if (msg == postMore && !timerRan && ++reposts < givesUpAfter)
            PostMessage(&window, postMore, 0, 0);
    });
    PostMessage(&window, postMore, 0, 0);
    QTimer::singleShot(0, [&timerRan] { timerRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return timerRan; }, 10000));
    EXPECT_LT(reposts, givesUpAfter) << "the timer ran only once the handler stopped posting";
}

// A pass delivers what is posted while it runs, and what its handlers post in turn, before
// deliver returns: no trip through Qt's queue.
TEST(DeliveryPass, DeliversWhatIsPostedWhileItRunsWithoutQtsQueue)
{
    TwoWindows windows;
    {
        DeliveryPass pass;
        PostMessage(&windows.a, noted, 0, 1);
        PostMessage(&windows.b, postMore, 2, 0);
        EXPECT_TRUE(windows.seen.empty()) << "posted to the pass, not delivered at once";
        pass.deliver();
        EXPECT_EQ(windows.seen, (std::vector<std::string>{"a1", "a100", "b101"}));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(windows.seen.size(), 3U) << "nothing was left to Qt's queue";
}

// While a Holding lives, a post waits for the next pass, which delivers it before its own; or
// handOverWaiting leaves it to Qt's queue. Neither delivers it by itself.
TEST(DeliveryPass, HeldPostsWaitForTheNextPassOrTheHandOver)
{
    TwoWindows windows;
    {
        const DeliveryPass::Holding held;
        EXPECT_TRUE(DeliveryPass::holding());
        PostMessage(&windows.a, noted, 0, 1);
    }
    EXPECT_FALSE(DeliveryPass::holding());
    QCoreApplication::processEvents();
    EXPECT_TRUE(windows.seen.empty()) << "a held post went through Qt's queue";
    {
        DeliveryPass pass;
        PostMessage(&windows.b, noted, 0, 2);
        pass.deliver();
    }
    EXPECT_EQ(windows.seen, (std::vector<std::string>{"a1", "b2"}));

    windows.seen.clear();
    {
        const DeliveryPass::Holding held;
        PostMessage(&windows.a, noted, 0, 3);
    }
    DeliveryPass::handOverWaiting();
    EXPECT_TRUE(windows.seen.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows.seen.empty(); }, 5000)) << "the hand-over lost it";
    EXPECT_EQ(windows.seen, (std::vector<std::string>{"a3"}));
}

// A handler that runs a loop of its own (a modal box, a blocking call) gets what the pass
// still holds: it goes to Qt's queue before that loop waits.
TEST(DeliveryPass, AHandlersOwnLoopDeliversWhatThePassStillHolds)
{
    MessageWindow window;
    std::vector<LPARAM> seen;
    QEventLoop box;
    bool secondSeenInBox = false;
    window.setProcedure([&](UINT, WPARAM, LPARAM lParam) {
        seen.push_back(lParam);
        if (lParam == 1) {
            QTimer::singleShot(5000, &box, &QEventLoop::quit); // bounds the box
            box.exec();
        } else if (box.isRunning()) {
            secondSeenInBox = true;
            box.quit();
        }
    });
    {
        DeliveryPass pass;
        PostMessage(&window, noted, 0, 1);
        PostMessage(&window, noted, 0, 2);
        pass.deliver();
    }
    EXPECT_TRUE(secondSeenInBox);
    EXPECT_EQ(seen, (std::vector<LPARAM>{1, 2}));
}

} // namespace
