// The connection table against a plain list of its connections: every answer the same after each step of a long mix.
#include "identserver/serving/ConnectionTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = ConnectionTable::Clock;

// The table's answers worked out by looking at every connection.
class PlainTable
{
public:
    struct Connection
    {
        SOCKET socket;
        std::string address;
        Clock::time_point deadline;
        // Drawn from the same counter as heard, so the two numbers give one order of events and no
        // two connections share an accepted number.
        std::uint64_t accepted;
        std::uint64_t heard; // 0 while silent
    };

    // A socket already held is replaced: its old entry goes first, and the new one is silent again
    // with a new place in the accept order. Without that removal the list would hold the socket
    // twice and the counts would be too high.
    void add(SOCKET socket, const std::string& address, Clock::time_point deadline)
    {
        remove(socket);
        connections_.push_back({socket, address, deadline, next_++, 0});
    }
    void remove(SOCKET socket)
    {
        std::erase_if(connections_, [&](const Connection& c) { return c.socket == socket; });
    }
    // A socket that is not held changes nothing and uses up no number.
    void heard(SOCKET socket)
    {
        for (Connection& c : connections_)
            if (c.socket == socket)
                c.heard = next_++;
    }

    // The pointer reaches into the vector, so it holds only until the next add or remove.
    const Connection* find(SOCKET socket) const
    {
        const auto found = std::find_if(connections_.begin(), connections_.end(),
                                        [&](const Connection& c) { return c.socket == socket; });
        return found == connections_.end() ? nullptr : &*found;
    }
    std::optional<SOCKET> leastActive() const
    {
        // false sorts before true, so silent connections come first; their heard is 0 alike, which
        // leaves the accept order to decide. With socket 1 accepted as 1, socket 2 as 2 and then
        // socket 1 heard as 3, the keys are (true, 3, 1) and (false, 0, 2), and socket 2 is the
        // answer.
        return least([](const Connection& c) { return std::tuple(c.heard != 0, c.heard, c.accepted); });
    }
    std::optional<SOCKET> oldestFrom(const std::string& address) const
    {
        // The second lambda lets through this address alone, so the first part of the key is false
        // for each candidate and the accept order decides. An address without connections gives
        // nullopt.
        return least([&](const Connection& c) { return std::tuple(c.address != address, c.accepted); },
                     [&](const Connection& c) { return c.address == address; });
    }
    std::size_t countFrom(const std::string& address) const
    {
        return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                      [&](const Connection& c) { return c.address == address; }));
    }
    std::optional<SOCKET> oldestBeyondShare(std::size_t share) const
    {
        // The address holding the most; of those holding as many, the last by its text.
        std::map<std::string, std::size_t> counts;
        for (const Connection& c : connections_)
            ++counts[c.address];
        std::optional<std::pair<std::size_t, std::string>> most;
        for (const auto& [address, count] : counts)
            most = std::max(most.value_or(std::pair{0, std::string()}), std::pair{count, address});
        // The share itself is still allowed: a count of 3 passes a share of 3 and exceeds a share
        // of 1. An empty table has no entry in the map and gives nullopt even for a share of 0.
        if (!most || most->first <= share)
            return std::nullopt;
        return oldestFrom(most->second);
    }
    std::optional<SOCKET> overdue(Clock::time_point now) const
    {
        const Connection* earliest = first([](const Connection& c) { return std::tuple(c.deadline, c.accepted); });
        // A deadline equal to now is already overdue.
        if (earliest == nullptr || earliest->deadline > now)
            return std::nullopt;
        return earliest->socket;
    }
    std::optional<Clock::time_point> nextDeadline() const
    {
        const Connection* earliest = first([](const Connection& c) { return std::tuple(c.deadline, c.accepted); });
        return earliest ? std::optional(earliest->deadline) : std::nullopt;
    }
    std::size_t size() const { return connections_.size(); }
    std::size_t silentCount() const
    {
        return static_cast<std::size_t>(
            std::count_if(connections_.begin(), connections_.end(), [](const Connection& c) { return c.heard == 0; }));
    }

private:
    // The connection that comes first by `key` among those `taken`; null when there is none.
    template <typename Key, typename Taken = bool (*)(const Connection&)>
    const Connection* first(
        Key key, Taken taken = [](const Connection&) { return true; }) const
    {
        // The keys passed in end with the accepted number, which is unique, so the result does not
        // depend on the order of the vector.
        const Connection* best = nullptr;
        for (const Connection& c : connections_)
            if (taken(c) && (best == nullptr || key(c) < key(*best)))
                best = &c;
        return best;
    }
    template <typename Key, typename Taken = bool (*)(const Connection&)>
    std::optional<SOCKET> least(
        Key key, Taken taken = [](const Connection&) { return true; }) const
    {
        const Connection* best = first(key, taken);
        return best ? std::optional(best->socket) : std::nullopt;
    }

    std::vector<Connection> connections_;
    // Starts at 1 because a heard of 0 means silent.
    std::uint64_t next_ = 1;
};

// Connections come and go from a few addresses, in turns of more coming than going and the
// other way round (so that more come and go together than the table keeps spare entries
// for), with deadlines equal, later and (after a shorter timeout) earlier than the ones before.
TEST(ConnectionTableModel, EveryAnswerMatchesALookAtEveryConnectionThroughALongMix)
{
    const std::string addresses[] = {"10.0.0.1", "10.0.0.2", "192.168.1.20", "::1", "2001:db8::1234:5678:9abc"};
    const Clock::time_point start = Clock::now();
    // The fixed seed repeats the same mix in each run with the same standard library, so the step
    // number in a failure can be reached again.
    std::mt19937 random(1413);
    auto pick = [&](int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); };

    ConnectionTable table;
    PlainTable plain;
    for (int step = 0; step < 20000; ++step) {
        // Sockets 1 to 400 are drawn whether held or not, so the mix also adds a held socket again
        // and hears or removes one that is absent.
        const SOCKET socket = 1 + pick(400);
        // Turns last 2500 steps: steps 0 to 2499 grow, 2500 to 4999 shrink, and so on for eight
        // turns. Of ten draws, six add and two remove while growing; two add and six remove while
        // shrinking; two are heard in both.
        const bool growing = step / 2500 % 2 == 0;
        const int what = pick(10);
        if (what < (growing ? 6 : 2)) {
            const std::string& address = addresses[static_cast<std::size_t>(pick(std::size(addresses)))];
            // The base moves on one second every 50 steps, and the draw adds 0 to 2. At step 100
            // the deadline is 2, 3 or 4 seconds after start, so a later connection can get an
            // equal or an earlier one. No real time is waited for.
            const Clock::time_point deadline = start + std::chrono::seconds(step / 50 + pick(3));
            table.add(socket, address, deadline);
            plain.add(socket, address, deadline);
        } else if (what < (growing ? 8 : 4)) {
            table.heard(socket);
            plain.heard(socket);
        } else {
            // The plain list is asked before its own removal, since afterwards it could not tell
            // whether the socket had been held.
            ASSERT_EQ(table.remove(socket), plain.find(socket) != nullptr) << "step " << step;
            plain.remove(socket);
        }

        // Looked up after the step's change, so the pointer stays good through the checks that
        // follow.
        const PlainTable::Connection* held = plain.find(socket);
        ASSERT_EQ(table.find(socket) != nullptr, held != nullptr) << "step " << step;
        if (held != nullptr) {
            ASSERT_EQ(table.find(socket)->address, held->address) << "step " << step;
        }
        ASSERT_EQ(table.size(), plain.size()) << "step " << step;
        ASSERT_EQ(table.silentCount(), plain.silentCount()) << "step " << step;
        ASSERT_EQ(table.leastActive(), plain.leastActive()) << "step " << step;
        for (const std::string& address : addresses) {
            ASSERT_EQ(table.countFrom(address), plain.countFrom(address)) << "step " << step;
            ASSERT_EQ(table.oldestFrom(address), plain.oldestFrom(address)) << "step " << step;
        }
        for (const std::size_t share : {0, 1, 3, 8})
            ASSERT_EQ(table.oldestBeyondShare(share), plain.oldestBeyondShare(share)) << "step " << step;
        ASSERT_EQ(table.nextDeadline(), plain.nextDeadline()) << "step " << step;
        // Drawn from the same range as the deadlines, so now falls before, on and after them.
        const Clock::time_point now = start + std::chrono::seconds(step / 50 + pick(3));
        ASSERT_EQ(table.overdue(now), plain.overdue(now)) << "step " << step;
    }
}

} // namespace
