// NetworkWatcher: tells when routes, addresses or links change (rtnetlink) and when the computer woke from sleep.
#pragma once

#include "platform/posix/UniqueDescriptor.h"

#include <functional>
#include <thread>

class NetworkWatcher
{
public:
    // Both are called on the watcher's own thread: `changed` after each burst of route,
    // address or link messages, `resumed` after the computer slept (the boot-time clock ran
    // ahead of the monotonic one). Without rtnetlink only sleeps are told.
    NetworkWatcher(std::function<void()> changed, std::function<void()> resumed);
    ~NetworkWatcher();
    NetworkWatcher(const NetworkWatcher&) = delete;
    NetworkWatcher& operator=(const NetworkWatcher&) = delete;

private:
    void watch();

    std::function<void()> changed_;
    std::function<void()> resumed_;
    UniqueDescriptor netlink_;
    UniqueDescriptor stop_; // an eventfd: written once to end the thread
    std::thread thread_;
};
