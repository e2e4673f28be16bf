// Host-name lookup through the system's resolver (honours /etc/hosts), IPv4 and IPv6.
#pragma once

#include "platform/winsock/WinSockApi.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct HostAddresses
{
    std::string name;
    std::vector<SOCKADDR_STORAGE> addresses; // either family, port 0, in the resolver's order
};

// A lookup runs on a worker thread; no result means the host was not found.
using HostLookup = std::function<std::optional<HostAddresses>(const std::string& name)>;

// The system resolver (getaddrinfo, both families).
std::optional<HostAddresses> systemHostLookup(const std::string& name);
