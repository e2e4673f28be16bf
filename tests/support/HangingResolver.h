// A host lookup that hangs until released (at most 30 s), as a lookup of a name server that never answers.
#pragma once

#include "platform/winsock/HostResolver.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class HangingResolver
{
public:
    // `answer` is what the lookup gives once released (no entry: not found).
    explicit HangingResolver(std::optional<HostAddresses> answer = std::nullopt);
    ~HangingResolver();
    HangingResolver(const HangingResolver&) = delete;
    HangingResolver& operator=(const HangingResolver&) = delete;

    // The lookup to hand to PosixWinSock::setHostLookup. Its state is shared with the
    // worker thread, which may outlive the test.
    HostLookup lookup() const;
    void release() const;

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::optional<HostAddresses> answer_;
};
