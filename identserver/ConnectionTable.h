// ConnectionTable: the ident server's open connections, with the order in which they give way under pressure.
#pragma once

#include "platform/messages/WinTypes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ConnectionTable
{
public:
    using Clock = std::chrono::steady_clock;

    struct Connection
    {
        std::string address;        // the asker's address, as text
        Clock::time_point deadline; // closed without a reply when no query line has come by then
        std::string query;          // bytes received so far
        std::uint64_t accepted = 0; // accept order, oldest first
        std::uint64_t heard = 0;    // 0 while silent, else the order of its latest bytes
        std::uint16_t port = 0;     // the asker's port
    };

    // Enters a connection just accepted; it counts as silent until Heard.
    void Add(SOCKET socket, const std::string& address, Clock::time_point deadline, std::uint16_t port = 0);
    // Removes the connection; false when it is not in the table.
    bool Remove(SOCKET socket);
    // The connection, or null when it is not in the table.
    Connection* Find(SOCKET socket);
    // Notes that bytes have arrived on the connection.
    void Heard(SOCKET socket);

    // The connection to close first for room: the one silent for the longest, else the one
    // whose latest bytes are the oldest; none when the table is empty.
    std::optional<SOCKET> LeastActive() const;
    // The oldest connection from `address`; none when it has none.
    std::optional<SOCKET> OldestFrom(const std::string& address) const;
    std::size_t CountFrom(const std::string& address) const;
    // The oldest connection of the address that holds the most, when it holds more than
    // `share`; none when no address does.
    std::optional<SOCKET> OldestBeyondShare(std::size_t share) const;
    // A connection whose deadline has come by `now` (the earliest); none when no deadline has.
    std::optional<SOCKET> Overdue(Clock::time_point now) const;
    // The earliest deadline; none when the table is empty.
    std::optional<Clock::time_point> NextDeadline() const;

    std::size_t Size() const { return connections_.size(); }
    std::size_t SilentCount() const { return silent_.size(); }
    bool Empty() const { return connections_.empty(); }

private:
    using Order = std::map<std::uint64_t, SOCKET>;
    using Connections = std::map<SOCKET, Connection>;
    using Deadlines = std::map<std::pair<Clock::time_point, std::uint64_t>, SOCKET>;
    using Addresses = std::map<std::string, Order>;
    using Counts = std::set<std::pair<std::size_t, std::string>>;

    // Moves `address` in addressesByCount_ from its count `before` to its count now.
    void Recount(const std::string& address, std::size_t before);

    Connections connections_;
    Deadlines byDeadline_;    // every connection, earliest first
    Order silent_;            // connections that have sent nothing, by accept order
    Order talking_;           // connections that have sent part of a query, by their latest bytes
    Addresses byAddress_;     // each address's connections, by accept order
    Counts addressesByCount_; // the address holding the most last
    std::uint64_t nextOrder_ = 1;
    // Entries of removed connections, kept (a few of each kind) for the next ones with their
    // room, texts included: a connection then costs no allocation.
    std::vector<Connections::node_type> spareConnections_;
    std::vector<Deadlines::node_type> spareDeadlines_;
    std::vector<Order::node_type> spareOrders_;
    std::vector<Addresses::node_type> spareAddresses_;
    std::vector<Counts::node_type> spareCounts_;
};
