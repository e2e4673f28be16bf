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
    table.Add(1, "10.0.0.1", start + 30s);
    table.Add(2, "10.0.0.1", start + 30s);
    table.Add(3, "10.0.0.2", start + 30s);
    table.Add(4, "10.0.0.2", start + 30s);
    table.Heard(1); // the oldest has sent part of a query: kept over every silent one
    table.Heard(3);
    table.Heard(1); // heard again: now 3 is the longest unheard

    const SOCKET expected[] = {2, 4, 3, 1};
    for (const SOCKET socket : expected) {
        ASSERT_EQ(table.LeastActive(), socket);
        EXPECT_TRUE(table.Remove(socket));
    }
    EXPECT_EQ(table.LeastActive(), std::nullopt);
    EXPECT_TRUE(table.Empty());
    EXPECT_FALSE(table.Remove(1)) << "removed twice";
}

TEST(ConnectionTable, EachAddressCountsItsOwnConnectionsAndTheOneHoldingTheMostIsFound)
{
    ConnectionTable table;
    table.Add(7, "127.0.0.1", start + 30s);
    table.Add(8, "127.0.0.2", start + 30s);
    table.Add(9, "127.0.0.1", start + 30s);
    table.Heard(7); // being heard does not change the accept order within an address
    EXPECT_EQ(table.CountFrom("127.0.0.1"), 2u);
    EXPECT_EQ(table.OldestFrom("127.0.0.1"), 7);
    EXPECT_EQ(table.OldestFrom("127.0.0.2"), 8);
    EXPECT_EQ(table.OldestFrom("127.0.0.3"), std::nullopt);
    EXPECT_EQ(table.OldestBeyondShare(1), 7) << "the address holding the most";
    EXPECT_EQ(table.OldestBeyondShare(2), std::nullopt) << "none holds more than two";

    table.Remove(7);
    table.Remove(8);
    EXPECT_EQ(table.CountFrom("127.0.0.1"), 1u);
    EXPECT_EQ(table.OldestFrom("127.0.0.1"), 9);
    EXPECT_EQ(table.CountFrom("127.0.0.2"), 0u);
    EXPECT_EQ(table.OldestFrom("127.0.0.2"), std::nullopt);
    EXPECT_EQ(table.OldestBeyondShare(0), 9);
    table.Remove(9);
    EXPECT_EQ(table.OldestBeyondShare(0), std::nullopt);
}

TEST(ConnectionTable, DeadlinesComeDueEarliestFirstWhateverWasHeard)
{
    ConnectionTable table;
    table.Add(1, "a", start + 3s);
    table.Add(2, "a", start + 1s); // a shorter deadline set later
    table.Add(3, "b", start + 2s);
    table.Heard(2); // bytes renew nothing
    EXPECT_EQ(table.NextDeadline(), start + 1s);
    EXPECT_EQ(table.Overdue(start + 999ms), std::nullopt);
    EXPECT_EQ(table.Overdue(start + 1s), 2);
    table.Remove(2);
    EXPECT_EQ(table.Overdue(start + 2500ms), 3);
    table.Remove(3);
    EXPECT_EQ(table.Overdue(start + 2500ms), std::nullopt);
    EXPECT_EQ(table.NextDeadline(), start + 3s);
    table.Remove(1);
    EXPECT_EQ(table.NextDeadline(), std::nullopt);
}

} // namespace
