// RecentLookups: the ring of the last lookups, newest first, and its change notices.
#include "identserver/serving/RecentLookups.h"

#include <gtest/gtest.h>

#include <string>

using Outcome = RecentLookups::Outcome;

namespace {

TEST(RecentLookups, KeepsTheNewestHundredNewestFirst)
{
    RecentLookups lookups;
    int changes = 0;
    lookups.OnChanged = [&] { ++changes; };
    EXPECT_TRUE(lookups.empty());
    // Port numbers stand for the order of recording, so 250 is the newest; more records than
    // Capacity make the ring drop its oldest.
    for (std::uint16_t port = 1; port <= 250; ++port)
        lookups.record(Outcome::Answered, "192.0.2." + std::to_string(port % 7), port, PortPair{port, 113});
    EXPECT_EQ(changes, 250);
    ASSERT_EQ(lookups.size(), RecentLookups::Capacity);
    for (std::size_t index = 0; index < lookups.size(); ++index) {
        const auto port = static_cast<std::uint16_t>(250 - index);
        EXPECT_EQ(lookups.at(index).port, port) << index;
        EXPECT_EQ(lookups.at(index).address, "192.0.2." + std::to_string(port % 7));
        EXPECT_EQ(lookups.at(index).asked, (PortPair{port, 113}));
    }
    // Equal times are allowed, since two quick records may read the same clock value.
    EXPECT_LE(lookups.at(1).time, lookups.at(0).time);
    lookups.clear();
    // Clearing gives one notice, however many entries go.
    EXPECT_EQ(changes, 251);
    EXPECT_TRUE(lookups.empty());
    lookups.record(Outcome::Malformed, "::1", 40000, std::nullopt);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups.at(0).outcome, Outcome::Malformed);
    EXPECT_FALSE(lookups.at(0).asked);
}

} // namespace
