// IPv4 host-name lookup through the system's resolver (honours /etc/hosts).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct HostAddresses
{
    std::string name;
    std::vector<std::uint32_t> addresses;  // network byte order
};

// A lookup runs on a worker thread; no result means the host was not found.
using HostLookup = std::function<std::optional<HostAddresses>(const std::string& name)>;

// The system resolver (getaddrinfo, IPv4 only).
std::optional<HostAddresses> systemHostLookup(const std::string& name);
