// The hanging host lookup for tests of cancelled and timed-out lookups.
#include "tests/support/HangingResolver.h"

#include <chrono>

// Hands out a lookup that blocks its calling thread until release or the time limit, then gives
// the preset answer in either case.
HangingResolver::HangingResolver(std::optional<HostAddresses> answer) : answer_(std::move(answer)) {}

HangingResolver::~HangingResolver()
{
    // Wakes a worker still waiting; it holds its own share of the state, so it can finish after
    // this object is gone.
    release();
}

HostLookup HangingResolver::lookup() const
{
    return [state = state_, answer = answer_](const std::string&) {
        std::unique_lock lock(state->mutex);
        state->wake.wait_for(lock, std::chrono::seconds(30), [&] { return state->released; });
        return answer;
    };
}

void HangingResolver::release() const
{
    const std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->wake.notify_all();
}
