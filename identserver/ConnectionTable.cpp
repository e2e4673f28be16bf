// The connection table's bookkeeping: one map per order in which connections are looked for.
#include "identserver/ConnectionTable.h"

namespace {

// Spare entries kept per kind: enough for connections that come and go one after another.
constexpr std::size_t sparesKept = 16;

std::optional<SOCKET> first(const std::map<std::uint64_t, SOCKET>& order)
{
    if (order.empty())
        return std::nullopt;
    return order.begin()->second;
}

// Keeps a removed entry for reuse, unless enough are kept.
template <typename Node> void keep(std::vector<Node>& spares, Node node)
{
    if (!node.empty() && spares.size() < sparesKept)
        spares.push_back(std::move(node));
}

// A spare entry, or an empty handle when none is kept.
template <typename Node> Node spare(std::vector<Node>& spares)
{
    if (spares.empty())
        return Node{};
    Node node = std::move(spares.back());
    spares.pop_back();
    return node;
}

// Enters key and value in `map`, in a spare entry when one is kept.
template <typename Map, typename Node>
void enter(Map& map, std::vector<Node>& spares, const typename Map::key_type& key,
           const typename Map::mapped_type& value)
{
    Node node = spare(spares);
    if (node.empty()) {
        map.emplace(key, value);
        return;
    }
    node.key() = key;
    node.mapped() = value;
    map.insert(std::move(node));
}

} // namespace

void ConnectionTable::Add(SOCKET socket, const std::string& address, Clock::time_point deadline, std::uint16_t port)
{
    Remove(socket); // a handle is never given out twice, but the table must not hold two entries
    const std::uint64_t order = nextOrder_++;
    Connections::node_type entry = spare(spareConnections_);
    if (entry.empty()) {
        connections_.emplace(socket, Connection{address, deadline, {}, order, 0, port});
    } else {
        entry.key() = socket;
        Connection& connection = entry.mapped();
        connection.address = address; // in the room of the text it held
        connection.deadline = deadline;
        connection.query.clear();
        connection.accepted = order;
        connection.heard = 0;
        connection.port = port;
        connections_.insert(std::move(entry));
    }
    enter(byDeadline_, spareDeadlines_, {deadline, order}, socket);
    enter(silent_, spareOrders_, order, socket);
    auto fromAddress = byAddress_.find(address);
    if (fromAddress == byAddress_.end()) {
        Addresses::node_type addressEntry = spare(spareAddresses_);
        if (addressEntry.empty()) {
            fromAddress = byAddress_.emplace(address, Order{}).first;
        } else {
            addressEntry.key() = address; // kept empty: its connections were all removed
            fromAddress = byAddress_.insert(std::move(addressEntry)).position;
        }
    }
    enter(fromAddress->second, spareOrders_, order, socket);
    Recount(address, fromAddress->second.size() - 1);
}

bool ConnectionTable::Remove(SOCKET socket)
{
    const auto found = connections_.find(socket);
    if (found == connections_.end())
        return false;
    const Connection& connection = found->second;
    keep(spareDeadlines_, byDeadline_.extract({connection.deadline, connection.accepted}));
    keep(spareOrders_, silent_.extract(connection.accepted));
    keep(spareOrders_, talking_.extract(connection.heard));
    const auto fromAddress = byAddress_.find(connection.address);
    keep(spareOrders_, fromAddress->second.extract(connection.accepted));
    const std::size_t before = fromAddress->second.size() + 1;
    if (fromAddress->second.empty())
        keep(spareAddresses_, byAddress_.extract(fromAddress));
    Recount(connection.address, before);
    keep(spareConnections_, connections_.extract(found));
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
    // The entry moves from the silent to the talking order, or on within it.
    Order::node_type entry = silent_.extract(connection->accepted);
    if (entry.empty())
        entry = talking_.extract(connection->heard);
    connection->heard = nextOrder_++;
    if (entry.empty()) {
        talking_.emplace(connection->heard, socket);
        return;
    }
    entry.key() = connection->heard;
    talking_.insert(std::move(entry));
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
    Counts::node_type entry = addressesByCount_.extract({before, address});
    const std::size_t now = CountFrom(address);
    if (now == 0) {
        keep(spareCounts_, std::move(entry));
        return;
    }
    if (entry.empty())
        entry = spare(spareCounts_);
    if (entry.empty()) {
        addressesByCount_.emplace(now, address);
        return;
    }
    entry.value().first = now;
    entry.value().second = address; // in the room of the text it held
    addressesByCount_.insert(std::move(entry));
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
