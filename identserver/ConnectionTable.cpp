// The connection table's bookkeeping: one map per order in which connections are looked for.
#include "identserver/ConnectionTable.h"

namespace {

std::optional<SOCKET> first(const std::map<std::uint64_t, SOCKET>& order)
{
    if (order.empty())
        return std::nullopt;
    return order.begin()->second;
}

} // namespace

void ConnectionTable::Add(SOCKET socket, const std::string& address, Clock::time_point deadline, std::uint16_t port)
{
    Remove(socket); // a handle is never given out twice, but the table must not hold two entries
    const std::uint64_t order = nextOrder_++;
    connections_[socket] = Connection{address, deadline, {}, order, 0, port};
    byDeadline_[{deadline, order}] = socket;
    silent_[order] = socket;
    Order& fromAddress = byAddress_[address];
    fromAddress[order] = socket;
    Recount(address, fromAddress.size() - 1);
}

bool ConnectionTable::Remove(SOCKET socket)
{
    const auto found = connections_.find(socket);
    if (found == connections_.end())
        return false;
    const Connection& connection = found->second;
    byDeadline_.erase({connection.deadline, connection.accepted});
    silent_.erase(connection.accepted);
    talking_.erase(connection.heard);
    const auto fromAddress = byAddress_.find(connection.address);
    fromAddress->second.erase(connection.accepted);
    const std::size_t before = fromAddress->second.size() + 1;
    if (fromAddress->second.empty())
        byAddress_.erase(fromAddress);
    Recount(connection.address, before);
    connections_.erase(found);
    return true;
}

ConnectionTable::Connection* ConnectionTable::Find(SOCKET socket)
{
    const auto found = connections_.find(socket);
    return found == connections_.end() ? nullptr : &found->second;
}

void ConnectionTable::Heard(SOCKET socket)
{
    Connection* connection = Find(socket);
    if (connection == nullptr)
        return;
    silent_.erase(connection->accepted);
    talking_.erase(connection->heard);
    connection->heard = nextOrder_++;
    talking_[connection->heard] = socket;
}

std::optional<SOCKET> ConnectionTable::LeastActive() const
{
    if (const auto silent = first(silent_))
        return silent;
    return first(talking_);
}

std::optional<SOCKET> ConnectionTable::OldestFrom(const std::string& address) const
{
    const auto found = byAddress_.find(address);
    return found == byAddress_.end() ? std::nullopt : first(found->second);
}

std::size_t ConnectionTable::CountFrom(const std::string& address) const
{
    const auto found = byAddress_.find(address);
    return found == byAddress_.end() ? 0 : found->second.size();
}

std::optional<SOCKET> ConnectionTable::OldestBeyondShare(std::size_t share) const
{
    if (addressesByCount_.empty())
        return std::nullopt;
    const auto& [count, address] = *addressesByCount_.rbegin();
    if (count <= share)
        return std::nullopt;
    return OldestFrom(address);
}

void ConnectionTable::Recount(const std::string& address, std::size_t before)
{
    addressesByCount_.erase({before, address});
    const std::size_t now = CountFrom(address);
    if (now > 0)
        addressesByCount_.insert({now, address});
}

std::optional<SOCKET> ConnectionTable::Overdue(Clock::time_point now) const
{
    if (byDeadline_.empty() || byDeadline_.begin()->first.first > now)
        return std::nullopt;
    return byDeadline_.begin()->second;
}

std::optional<ConnectionTable::Clock::time_point> ConnectionTable::NextDeadline() const
{
    if (byDeadline_.empty())
        return std::nullopt;
    return byDeadline_.begin()->first.first;
}
