// RecentLookups: the ident server's latest lookups in memory, a bounded ring read newest first.
#pragma once

#include "protocol/IdentProtocol.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class RecentLookups
{
public:
    static constexpr std::size_t Capacity = 100;

    // How a lookup ended.
    enum class Outcome {
        Answered,            // a USERID reply for the pair asked
        AnsweredNoUser,      // the error reply for the pair asked: the texts named no user
        NoQueryInTime,       // no query line before the deadline
        Malformed,           // a query that is no pair: the reply named the connection's own ports
        ClosedByAsker,       // the asker closed (or reset) before a query line
        ClosedUnderPressure, // closed to make room for other connections
        NotConnected         // refused with NO-USER: this user holds no connection to the asker's host
    };

    // The raw fields of one lookup; turned into text only when shown.
    struct Lookup
    {
        std::chrono::system_clock::time_point time;
        std::string address;           // the asker's address, as text
        std::uint16_t port = 0;        // the asker's port
        std::optional<PortPair> asked; // the pair of a well-formed query
        Outcome outcome = Outcome::Answered;
    };

    // Keeps a lookup that ended now, the oldest giving way beyond Capacity, then runs OnChanged.
    void record(Outcome outcome, const std::string& address, std::uint16_t port, const std::optional<PortPair>& asked);
    // Forgets every lookup, then runs OnChanged.
    void clear();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The lookup `index` places back from the newest (0: the newest); index must be below size().
    const Lookup& at(std::size_t index) const;

    // Runs after every change, on the serving path: it must be cheap (a timer started, no formatting).
    std::function<void()> OnChanged;

private:
    std::array<Lookup, Capacity> slots_; // their strings keep their room, so recording allocates nothing
    std::size_t next_ = 0;               // the slot the next lookup takes
    std::size_t size_ = 0;
};
