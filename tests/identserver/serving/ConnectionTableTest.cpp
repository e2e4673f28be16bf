// The connection table's orders: which connection gives way for room, per address, and at its deadline.
#include "identserver/serving/ConnectionTable.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = ConnectionTable::Clock;

const Clock::time_point start = Clock::now();

TEST(ConnectionTable, SilentConnectionsGiveWayFirstOldestFirstThenTheLongestUnheard)
{
    ConnectionTable table;
    table.add(1, "10.0.0.1", start + 30s);
    table.add(2, "10.0.0.1", start + 30s);
    table.add(3, "10.0.0.2", start + 30s);
    table.add(4, "10.0.0.2", start + 30s);
    table.heard(1); // the oldest has sent part of a query: kept over every silent one
    table.heard(3);
    table.heard(1); // heard again: now 3 is the longest unheard

    const SOCKET expected[] = {2, 4, 3, 1};
    for (const SOCKET socket : expected) {
        ASSERT_EQ(table.leastActive(), socket);
        EXPECT_TRUE(table.remove(socket));
    }
    EXPECT_EQ(table.leastActive(), std::nullopt);
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(table.remove(1)) << "removed twice";
}

TEST(ConnectionTable, EachAddressCountsItsOwnConnectionsAndTheOneHoldingTheMostIsFound)
{
    ConnectionTable table;
    table.add(7, "127.0.0.1", start + 30s);
    table.add(8, "127.0.0.2", start + 30s);
    table.add(9, "127.0.0.1", start + 30s);
    table.heard(7); // being heard does not change the accept order within an address
    EXPECT_EQ(table.countFrom("127.0.0.1"), 2u);
    EXPECT_EQ(table.oldestFrom("127.0.0.1"), 7);
    EXPECT_EQ(table.oldestFrom("127.0.0.2"), 8);
    EXPECT_EQ(table.oldestFrom("127.0.0.3"), std::nullopt);
    EXPECT_EQ(table.oldestBeyondShare(1), 7) << "the address holding the most";
    EXPECT_EQ(table.oldestBeyondShare(2), std::nullopt) << "none holds more than two";

    table.remove(7);
    table.remove(8);
    EXPECT_EQ(table.countFrom("127.0.0.1"), 1u);
    EXPECT_EQ(table.oldestFrom("127.0.0.1"), 9);
    EXPECT_EQ(table.countFrom("127.0.0.2"), 0u);
    EXPECT_EQ(table.oldestFrom("127.0.0.2"), std::nullopt);
    EXPECT_EQ(table.oldestBeyondShare(0), 9);
    table.remove(9);
    EXPECT_EQ(table.oldestBeyondShare(0), std::nullopt);
}

TEST(ConnectionTable, DeadlinesComeDueEarliestFirstWhateverWasHeard)
{
    ConnectionTable table;
    table.add(1, "a", start + 3s);
    table.add(2, "a", start + 1s); // a shorter deadline set later
    table.add(3, "b", start + 2s);
    table.heard(2); // bytes renew nothing
    EXPECT_EQ(table.nextDeadline(), start + 1s);
    EXPECT_EQ(table.overdue(start + 999ms), std::nullopt);
    EXPECT_EQ(table.overdue(start + 1s), 2);
    table.remove(2);
    EXPECT_EQ(table.overdue(start + 2500ms), 3);
    table.remove(3);
    EXPECT_EQ(table.overdue(start + 2500ms), std::nullopt);
    EXPECT_EQ(table.nextDeadline(), start + 3s);
    table.remove(1);
    EXPECT_EQ(table.nextDeadline(), std::nullopt);
}

} // namespace
