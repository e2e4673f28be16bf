// The event loop's wait in the readiness set: notifications it gathered reach a loop that a
// handler of another event runs before the socket's own turn comes.
#include "tests/platform/winsock/PosixWinSockFixture.h"
#include "tests/support/LoopbackClient.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

TEST_F(PosixWinSockTest, ReadinessGatheredBeforeAnotherEventsLoopIsDeliveredInThatLoop)
{
    const SOCKET listener = listenOn();
    LoopbackClient peer(portOf(listener));
    const SOCKET c = acceptFrom(listener);
    ASSERT_GT(c, 0);
    settle(); // FD_WRITE delivered: nothing of the socket waits in Qt's queue

    // The data is there before the loop's next wait, which also finds the posted event ready:
    // the same turn of the loop gathers FD_READ and then runs the event's handler first.
    bool seenInNestedLoop = false;
    bool handled = false;
    ASSERT_TRUE(peer.send("x"));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            seenInNestedLoop = QTest::qWaitFor([&] { return count(c, FD_READ) >= 1; }, waitMs);
            handled = true;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled; }, 2 * waitMs));
    EXPECT_TRUE(seenInNestedLoop) << "the loop of the event's handler must deliver what the wait gathered";
    EXPECT_EQ(count(c, FD_READ), 1);
}

} // namespace
