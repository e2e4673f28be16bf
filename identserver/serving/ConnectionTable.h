// ConnectionTable: the ident server's open connections, with the order in which they give way under pressure.
#pragma once

#include "platform/messages/WinTypes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class ConnectionTable
{
public:
    using Clock = std::chrono::steady_clock;

    ConnectionTable() = default;
    // Its lines point into its own entries.
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    struct Connection
    {
        std::string address;        // the asker's address, as text
        Clock::time_point deadline; // closed without a reply when no query line has come by then
        std::string query;          // bytes received so far
        std::uint64_t accepted = 0; // accept order, oldest first
        std::uint64_t heard = 0;    // 0 while silent, else the order of its latest bytes
        std::uint16_t port = 0;     // the asker's port
    };

    // Enters a connection just accepted; it counts as silent until heard.
    void add(SOCKET socket, const std::string& address, Clock::time_point deadline, std::uint16_t port = 0);
    // Removes the connection; false when it is not in the table.
    bool remove(SOCKET socket);
    // The connection, or null when it is not in the table.
    Connection* find(SOCKET socket);
    // Notes that bytes have arrived on the connection.
    void heard(SOCKET socket);

    // The connection to close first for room: the one silent for the longest, else the one
    // whose latest bytes are the oldest; none when the table is empty.
    std::optional<SOCKET> leastActive() const;
    // The oldest connection from `address`; none when it has none.
    std::optional<SOCKET> oldestFrom(std::string_view address) const;
    std::size_t countFrom(std::string_view address) const;
    // The oldest connection of the address that holds the most, when it holds more than
    // `share`; none when no address does.
    std::optional<SOCKET> oldestBeyondShare(std::size_t share) const;
    // A connection whose deadline has come by `now` (the earliest); none when no deadline has.
    std::optional<SOCKET> overdue(Clock::time_point now) const;
    // The earliest deadline; none when the table is empty.
    std::optional<Clock::time_point> nextDeadline() const;

    std::size_t size() const { return connections_.size(); }
    std::size_t silentCount() const { return silent_.size(); }
    bool empty() const { return connections_.empty(); }

private:
    struct Entry;
    struct Address;
    // Connections in one order: each joins at the back (or, by deadline, at its place) and
    // leaves from wherever it is, in constant time, through the place it keeps.
    using Line = std::list<Entry*>;
    using Addresses = std::map<std::string, Address, std::less<>>;
    // Each address by the count it holds (then by its text); the one holding the most last.
    using Counts = std::set<std::pair<std::size_t, std::string_view>>;

    struct Address
    {
        Line connections;      // by accept order
        Counts::iterator rank; // its place among the addresses by count
    };

    struct Entry
    {
        SOCKET socket = INVALID_SOCKET;
        Connection connection;
        Addresses::iterator from; // its address, looked up once at the accept
        // Its places in the lines it is in.
        Line::iterator byActivity; // in silent_ or talking_
        Line::iterator byAddress;
        Line::iterator byDeadline;
    };
    using Connections = std::unordered_map<SOCKET, Entry>;

    Line::iterator join(Line& line, Line::iterator before, Entry& entry);
    void leave(Line& line, Line::iterator place);
    // Where a connection due at `deadline` goes in byDeadline_.
    Line::iterator deadlinePlace(Clock::time_point deadline);
    // The connection's entry, in a spare one when one is kept.
    Entry& enterConnection(SOCKET socket);
    // The address's entry, entered (holding none) when it has none.
    Addresses::iterator enterAddress(const std::string& address);
    // The address has no connection left: it stays entered until another one's last goes.
    void rest(Addresses::iterator address);
    // Moves the address to its place by the count it holds now.
    void rerank(Address& address);

    Connections connections_;
    Line byDeadline_;         // every connection, earliest first
    Line silent_;             // connections that have sent nothing, by accept order
    Line talking_;            // connections that have sent part of a query, by their latest bytes
    Addresses byAddress_;     // each address's connections
    Counts addressesByCount_; // every address entered
    // The address whose last connection went last, still entered: one asker sending one lookup
    // after another (an IRC server as each user connects) then enters its address once.
    Addresses::iterator resting_ = byAddress_.end();
    std::uint64_t nextOrder_ = 1;
    // Entries of removed connections, kept (a few of each kind) for the next ones with their
    // room, texts included: a connection then costs no allocation.
    std::vector<Connections::node_type> spareConnections_;
    std::vector<Addresses::node_type> spareAddresses_;
    std::vector<Counts::node_type> spareCounts_;
    Line spareLinks_; // places in lines, moved between lines without allocation
};
