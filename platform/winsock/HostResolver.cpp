// getaddrinfo for IPv4 and IPv6 addresses, safe to call from any thread.
#include "platform/winsock/HostResolver.h"

#include "platform/winsock/SocketAddress.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Asks getaddrinfo for a name's addresses, converts each to its WinSock form and keeps the first
// of equal ones. Equality covers the whole storage, so port and padding bytes count as well as the
// address.
bool sameAddress(const SOCKADDR_STORAGE& a, const SOCKADDR_STORAGE& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

std::optional<HostAddresses> systemHostLookup(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With no socket type given, getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

    HostAddresses host;
    host.name = found->ai_canonname != nullptr ? found->ai_canonname : name;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage posix{};
        std::memcpy(&posix, entry->ai_addr, entry->ai_addrlen);
        const SOCKADDR_STORAGE address = fromPosixAddress(posix);
        const auto same = [&address](const SOCKADDR_STORAGE& known) { return sameAddress(known, address); };
        // An entry whose converted family is 0 is left out; a name with only such entries ends as
        // not found, like one that does not resolve.
        if (address.ss_family != 0 && std::none_of(host.addresses.begin(), host.addresses.end(), same))
            host.addresses.push_back(address);
    }
    if (host.addresses.empty())
        return std::nullopt;
    return host;
}
