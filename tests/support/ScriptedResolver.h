// A host lookup that answers from a table the test writes, so no lookup leaves the machine: names it knows, an answer
// for every other name, a delay, or a hang until released (as a name server that never answers).
#pragma once

#include "platform/winsock/HostResolver.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ScriptedResolver
{
public:
    // Knows no name yet: every lookup finds nothing.
    ScriptedResolver() = default;
    // Releases lookups that hang, so none waits on a resolver that is gone.
    ~ScriptedResolver();
    ScriptedResolver(const ScriptedResolver&) = delete;
    ScriptedResolver& operator=(const ScriptedResolver&) = delete;

    // `name` resolves to `address` (IPv4 or IPv6 text), after the addresses it had.
    void addHost(const std::string& name, const std::string& address);
    // What a name not in the table resolves to (no entry: not found).
    void answerEveryName(std::optional<HostAddresses> answer);
    // Each lookup answers after `delay`.
    void delayAnswers(std::chrono::milliseconds delay);
    // Each lookup waits until release() (at most 30 s) before it answers.
    void hangUntilReleased();
    void release();

    // The names looked up, in order.
    std::vector<std::string> lookedUp() const;

    // The lookup to hand to PosixWinSock::setHostLookup. Its state is shared with the worker
    // threads, which may outlive the test.
    HostLookup lookup() const;

private:
    struct State
    {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::map<std::string, HostAddresses> hosts;
        std::optional<HostAddresses> everyName;
        std::chrono::milliseconds delay{};
        bool hangs = false;
        bool released = false;
        std::vector<std::string> lookedUp;
    };
    static std::optional<HostAddresses> answer(State& state, const std::string& name);

    std::shared_ptr<State> state_ = std::make_shared<State>();
};
