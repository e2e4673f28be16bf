// Host lookups cancelled while they wait in the lookup pool's queue never reach the resolver.
#include "platform/winsock/LookupPool.h"
#include "platform/winsock/PosixWinSock.h"
#include "tests/support/ScriptedResolver.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(LookupCancel, CancelledQueuedLookupsNeverReachTheResolver)
{
    PosixWinSock winsock;
    WSADATA data;
    ASSERT_EQ(winsock.WSAStartup(MAKEWORD(1, 1), &data), 0);
    std::atomic<int> resolved = 0;
    winsock.setHostLookup([&resolved](const std::string&) {
        ++resolved;
        return std::optional<HostAddresses>();
    });

    // Every thread of the pool busy with a lookup that hangs, so each new one waits in the queue.
    LookupPool& pool = LookupPool::program();
    ScriptedResolver hanging;
    hanging.hangUntilReleased();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pool.submit([lookup = hanging.lookup()] { lookup("busy.example"); }));
    ASSERT_EQ(pool.threads(), 4u);

    constexpr int cancelled = 5;
    for (int i = 0; i < cancelled; ++i) {
        QTimer::singleShot(20, [&winsock] { winsock.WSACancelBlockingCall(); });
        EXPECT_FALSE(winsock.gethostbyname("queued.example").has_value());
        EXPECT_EQ(winsock.WSAGetLastError(), WSAEINTR);
    }
    hanging.release();
    // Each thread, its lookup done, takes what is left in the queue and ends when it is empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pool.threads() == 0u; }, 10000));
    EXPECT_EQ(resolved, 0);
    winsock.WSACleanup();
}

} // namespace
