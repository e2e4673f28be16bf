// NetworkWatcher: one thread waiting on an rtnetlink socket subscribed to routes, addresses and links.
#include "identserver/router/NetworkWatcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>

namespace {

// How far the boot-time clock may run ahead of the monotonic one between two looks before
// it counts as a sleep (the two drift apart only while suspended).
constexpr std::int64_t sleepMilliseconds = 3000;
// How often that look comes when nothing else happens.
constexpr int lookMilliseconds = 2000;
// Messages come in bursts (a link, its addresses, its routes): one call after the burst, or
// after this many rounds of a burst that goes on.
constexpr int burstMilliseconds = 200;
constexpr int burstRounds = 10;

std::int64_t milliseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t sleptSoFar()
{
    return milliseconds(CLOCK_BOOTTIME) - milliseconds(CLOCK_MONOTONIC);
}

// A datagram socket subscribed to the kernel's route, address and link messages; -1 without.
int routeSocket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads whatever is queued: only that something came matters.
void drain(int fd)
{
    std::array<char, 8192> buffer{};
    while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
    }
}

} // namespace

NetworkWatcher::NetworkWatcher(std::function<void()> changed, std::function<void()> resumed)
    : changed_(std::move(changed)), resumed_(std::move(resumed)), netlink_(routeSocket()),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    thread_ = std::thread([this] { watch(); });
}

NetworkWatcher::~NetworkWatcher()
{
    const std::uint64_t one = 1;
    if (::write(stop_.get(), &one, sizeof one) < 0) {
        // an eventfd write fails only on overflow: the thread is told already
    }
    thread_.join();
}

void NetworkWatcher::watch()
{
    std::int64_t slept = sleptSoFar();
    for (;;) {
        std::array<pollfd, 2> ready{{{stop_.get(), POLLIN, 0}, {netlink_.get(), POLLIN, 0}}};
        const int count = ::poll(ready.data(), ready.size(), lookMilliseconds); // a closed netlink_ (-1) is skipped
        if (ready[0].revents != 0)
            return;
        if (const std::int64_t now = sleptSoFar(); now - slept > sleepMilliseconds) {
            slept = now;
            resumed_();
        }
        if (count > 0 && ready[1].revents != 0) {
            // The rest of the burst, then one call; an overrun (ENOBUFS) reads as a change too.
            for (int round = 0; round < burstRounds; ++round) {
                drain(netlink_.get());
                pollfd more{netlink_.get(), POLLIN, 0};
                if (::poll(&more, 1, burstMilliseconds) <= 0)
                    break;
            }
            changed_();
        }
    }
}
