// The scripted host lookup for tests of names, slow lookups, and cancelled and timed-out ones.
#include "tests/support/ScriptedResolver.h"

#include "platform/winsock/SocketAddress.h"

#include <gtest/gtest.h>

#include <thread>

// Answers host lookups from one State guarded by a mutex: the test sets hosts, fallback answer,
// delay and hang there, and the function from lookup() reads them when it runs. That function
// holds its own reference to the State, so it stays usable after the resolver is destroyed, and
// settings changed later still reach it.
ScriptedResolver::~ScriptedResolver()
{
    release();
}

void ScriptedResolver::addHost(const std::string& name, const std::string& address)
{
    const std::optional<SOCKADDR_STORAGE> parsed = numericAddress(address);
    if (!parsed) {
        ADD_FAILURE() << "ScriptedResolver: \"" << address << "\" is no address";
        return;
    }
    const std::lock_guard lock(state_->mutex);
    HostAddresses& entry = state_->hosts[name];
    entry.name = name;
    entry.addresses.push_back(*parsed);
}

void ScriptedResolver::answerEveryName(std::optional<HostAddresses> answer)
{
    const std::lock_guard lock(state_->mutex);
    state_->everyName = std::move(answer);
}

void ScriptedResolver::delayAnswers(std::chrono::milliseconds delay)
{
    const std::lock_guard lock(state_->mutex);
    state_->delay = delay;
}

void ScriptedResolver::hangUntilReleased()
{
    const std::lock_guard lock(state_->mutex);
    state_->hangs = true;
    // Cleared so that an earlier release() does not let the next lookups straight through.
    state_->released = false;
}

void ScriptedResolver::release()
{
    const std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->wake.notify_all();
}

std::vector<std::string> ScriptedResolver::lookedUp() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->lookedUp;
}

HostLookup ScriptedResolver::lookup() const
{
    return [state = state_](const std::string& name) { return answer(*state, name); };
}

std::optional<HostAddresses> ScriptedResolver::answer(State& state, const std::string& name)
{
    std::unique_lock lock(state.mutex);
    state.lookedUp.push_back(name);
    const auto known = state.hosts.find(name);
    // Copied before the wait, so a host added while this lookup hangs does not change its answer.
    const std::optional<HostAddresses> found = known != state.hosts.end() ? known->second : state.everyName;
    // The wait gives up the mutex, so release() and lookedUp() can run meanwhile.
    if (state.hangs)
        state.wake.wait_for(lock, std::chrono::seconds(30), [&] { return state.released; });
    const std::chrono::milliseconds delay = state.delay;
    // Unlocked before the sleep, so delayed lookups overlap instead of queueing behind each other.
    lock.unlock();
    // A cancelled lookup is abandoned and ends on its own: it touches only the shared state.
    std::this_thread::sleep_for(delay);
    return found;
}
