// RecentLookups: recording into the ring, clearing it, and reading it from the newest.
#include "identserver/serving/RecentLookups.h"

#include <algorithm>

void RecentLookups::record(Outcome outcome, const std::string& address, std::uint16_t port,
                           const std::optional<PortPair>& asked)
{
    Lookup& slot = slots_[next_];
    slot.time = std::chrono::system_clock::now();
    slot.address = address;
    slot.port = port;
    slot.asked = asked;
    slot.outcome = outcome;
    next_ = (next_ + 1) % Capacity;
    size_ = std::min(size_ + 1, Capacity);
    if (OnChanged)
        OnChanged();
}

void RecentLookups::clear()
{
    size_ = 0;
    next_ = 0;
    if (OnChanged)
        OnChanged();
}

const RecentLookups::Lookup& RecentLookups::at(std::size_t index) const
{
    return slots_[(next_ + Capacity - 1 - index) % Capacity];
}
