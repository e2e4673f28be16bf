// The connection table's bookkeeping: one line per order in which connections are looked for.
#include "identserver/serving/ConnectionTable.h"

#include <iterator>

namespace {

// Spare entries kept per kind: enough for a burst of askers served together (an IRC server
// taking a hundred users at once), few enough that a flood leaves little memory behind.
constexpr std::size_t sparesKept = 128;
// Each connection stands in three lines.
constexpr std::size_t spareLinksKept = 3 * sparesKept;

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

} // namespace

void ConnectionTable::add(SOCKET socket, const std::string& address, Clock::time_point deadline, std::uint16_t port)
{
    remove(socket); // a handle is never given out twice, but the table must not hold two entries
    Entry& entry = enterConnection(socket);
    entry.socket = socket;
    Connection& connection = entry.connection;
    connection.address = address; // in the room of the text it held
    connection.deadline = deadline;
    connection.query.clear();
    connection.accepted = nextOrder_++;
    connection.heard = 0;
    connection.port = port;

    entry.from = enterAddress(address);
    Address& from = entry.from->second;
    entry.byActivity = join(silent_, silent_.end(), entry);
    entry.byAddress = join(from.connections, from.connections.end(), entry);
    entry.byDeadline = join(byDeadline_, deadlinePlace(deadline), entry);
    rerank(from);
}

bool ConnectionTable::remove(SOCKET socket)
{
    const auto found = connections_.find(socket);
    if (found == connections_.end())
        return false;
    Entry& entry = found->second;
    leave(entry.connection.heard == 0 ? silent_ : talking_, entry.byActivity);
    leave(byDeadline_, entry.byDeadline);
    Address& from = entry.from->second;
    leave(from.connections, entry.byAddress);
    rerank(from);
    if (from.connections.empty())
        rest(entry.from);
    keep(spareConnections_, connections_.extract(found));
    return true;
}

ConnectionTable::Connection* ConnectionTable::find(SOCKET socket)
{
    const auto found = connections_.find(socket);
    return found == connections_.end() ? nullptr : &found->second.connection;
}

void ConnectionTable::heard(SOCKET socket)
{
    const auto found = connections_.find(socket);
    if (found == connections_.end())
        return;
    Entry& entry = found->second;
    // The entry moves from the silent to the talking line, or to the back of it.
    Line& line = entry.connection.heard == 0 ? silent_ : talking_;
    talking_.splice(talking_.end(), line, entry.byActivity);
    entry.connection.heard = nextOrder_++;
}

std::optional<SOCKET> ConnectionTable::leastActive() const
{
    if (!silent_.empty())
        return silent_.front()->socket;
    if (!talking_.empty())
        return talking_.front()->socket;
    return std::nullopt;
}

std::optional<SOCKET> ConnectionTable::oldestFrom(std::string_view address) const
{
    const auto found = byAddress_.find(address);
    if (found == byAddress_.end() || found->second.connections.empty())
        return std::nullopt;
    return found->second.connections.front()->socket;
}

std::size_t ConnectionTable::countFrom(std::string_view address) const
{
    const auto found = byAddress_.find(address);
    return found == byAddress_.end() ? 0 : found->second.connections.size();
}

std::optional<SOCKET> ConnectionTable::oldestBeyondShare(std::size_t share) const
{
    if (addressesByCount_.empty())
        return std::nullopt;
    const auto& [count, address] = *addressesByCount_.rbegin();
    if (count <= share)
        return std::nullopt;
    return oldestFrom(address);
}

std::optional<SOCKET> ConnectionTable::overdue(Clock::time_point now) const
{
    if (byDeadline_.empty() || byDeadline_.front()->connection.deadline > now)
        return std::nullopt;
    return byDeadline_.front()->socket;
}

std::optional<ConnectionTable::Clock::time_point> ConnectionTable::nextDeadline() const
{
    if (byDeadline_.empty())
        return std::nullopt;
    return byDeadline_.front()->connection.deadline;
}

ConnectionTable::Line::iterator ConnectionTable::join(Line& line, Line::iterator before, Entry& entry)
{
    if (spareLinks_.empty())
        return line.insert(before, &entry);
    line.splice(before, spareLinks_, spareLinks_.begin());
    const auto place = std::prev(before);
    *place = &entry;
    return place;
}

void ConnectionTable::leave(Line& line, Line::iterator place)
{
    if (spareLinks_.size() < spareLinksKept)
        spareLinks_.splice(spareLinks_.end(), line, place);
    else
        line.erase(place);
}

ConnectionTable::Line::iterator ConnectionTable::deadlinePlace(Clock::time_point deadline)
{
    // With one timeout for all, deadlines come in accept order and a new one goes at the back;
    // one set shorter walks forward past the later ones. Equal deadlines keep the accept order.
    auto place = byDeadline_.end();
    while (place != byDeadline_.begin() && (*std::prev(place))->connection.deadline > deadline)
        --place;
    return place;
}

ConnectionTable::Entry& ConnectionTable::enterConnection(SOCKET socket)
{
    Connections::node_type node = spare(spareConnections_);
    if (node.empty())
        return connections_.emplace(socket, Entry{}).first->second;
    node.key() = socket;
    return connections_.insert(std::move(node)).position->second;
}

ConnectionTable::Addresses::iterator ConnectionTable::enterAddress(const std::string& address)
{
    auto found = byAddress_.find(address);
    if (found != byAddress_.end()) {
        if (found == resting_)
            resting_ = byAddress_.end(); // it holds a connection again
        return found;
    }
    Addresses::node_type node = spare(spareAddresses_);
    if (node.empty()) {
        found = byAddress_.emplace(address, Address{}).first;
    } else {
        node.key() = address; // in the room of the text it held
        found = byAddress_.insert(std::move(node)).position;
    }
    // Ranked by the text of its own entry, which stays while the address is entered.
    const std::pair<std::size_t, std::string_view> rank{0, found->first};
    Counts::node_type rankNode = spare(spareCounts_);
    if (rankNode.empty()) {
        found->second.rank = addressesByCount_.insert(rank).first;
    } else {
        rankNode.value() = rank;
        found->second.rank = addressesByCount_.insert(std::move(rankNode)).position;
    }
    return found;
}

void ConnectionTable::rest(Addresses::iterator address)
{
    // Holding none, it ranks below every address that holds one, and never beyond a share.
    if (resting_ != byAddress_.end()) {
        keep(spareCounts_, addressesByCount_.extract(resting_->second.rank));
        keep(spareAddresses_, byAddress_.extract(resting_));
    }
    resting_ = address;
}

void ConnectionTable::rerank(Address& address)
{
    Counts::node_type rank = addressesByCount_.extract(address.rank);
    rank.value().first = address.connections.size();
    address.rank = addressesByCount_.insert(std::move(rank)).position;
}
