// getaddrinfo for IPv4 addresses, safe to call from any thread.
#include "HostResolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

// Turns a host name into a canonical name and its distinct IPv4 addresses in network byte order,
// through getaddrinfo. A failed lookup, or one without addresses, gives nullopt, so a returned
// host has at least one address.
std::optional<HostAddresses> systemHostLookup(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

    HostAddresses host;
    // getaddrinfo puts the canonical name on the first entry only; without one, the name asked for
    // is kept.
    host.name = found->ai_canonname != nullptr ? found->ai_canonname : name;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        bool known = false;
        for (const auto a : host.addresses)
            known = known || a == address->sin_addr.s_addr;
        if (!known)
            host.addresses.push_back(address->sin_addr.s_addr);
    }
    if (host.addresses.empty())
        return std::nullopt;
    return host;
}
