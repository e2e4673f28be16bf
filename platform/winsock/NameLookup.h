// The WinSock stand-in's database lookups: services, protocols, hosts and dotted addresses.
#pragma once

#include "platform/messages/DispatchingWait.h"
#include "platform/winsock/HostResolver.h"
#include "platform/winsock/WinSockApi.h"

#include <optional>
#include <string>
#include <vector>

class NameLookup
{
public:
    // Host lookups wait on `wait`, so they dispatch messages and can be cancelled.
    explicit NameLookup(DispatchingWait& wait);

    // Each gives no entry, with `error` set to the WinSock code, when there is none.
    // A service lookup out of descriptors cannot read the database and gives WSAEMFILE.
    std::optional<SERVENT> service(const std::string& name, const std::string& proto, int& error) const;
    std::optional<PROTOENT> protocol(const std::string& name, int& error) const;
    // Runs the host lookup on a thread of the program's lookup pool while this thread keeps
    // dispatching; WSAEINTR when the wait was cancelled (the lookup then finishes on its own).
    // host gives the IPv4 addresses only.
    std::optional<HOSTENT> host(const std::string& name, int& error) const;
    // getaddrinfo's answer: 0, or the error code. With AI_NUMERICHOST only address text counts, at once.
    int addresses(const std::string& name, const ADDRINFO& hints, std::vector<ADDRINFO>& result) const;
    // INADDR_NONE when the text is not a dotted IPv4 address.
    static std::uint32_t dottedAddress(const std::string& text);

    void setHostLookup(HostLookup lookup) { hostLookup_ = std::move(lookup); }

private:
    std::optional<HostAddresses> resolve(const std::string& name, int& error) const;

    DispatchingWait& wait_;
    HostLookup hostLookup_ = systemHostLookup;
};
