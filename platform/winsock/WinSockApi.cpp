// The IPv4-record forms of the address calls, over the calls that take a record of either family.
#include "platform/winsock/WinSockApi.h"

#include "platform/winsock/SocketAddress.h"

namespace {

// What an IPv4 record can hold of `address`: all of an IPv4 address, the family and port of another.
SOCKADDR_IN fitted(const SOCKADDR_STORAGE& address)
{
    if (address.ss_family == AF_INET_WS)
        return ipv4Of(address);
    // Only family and port are filled in, so for an IPv6 peer sin_addr stays 0 and callers must
    // look at sin_family before using it.
    SOCKADDR_IN record;
    record.sin_family = address.ss_family;
    record.sin_port = portOf(address);
    return record;
}

} // namespace

int WinSockApi::bind(SOCKET s, const SOCKADDR_IN* name, int namelen)
{
    // noRecord() is a null pointer of the storage type, so overload resolution picks the virtual
    // call, which then decides the outcome.
    if (name == nullptr)
        return bind(s, noRecord(), namelen);
    // namelen goes on unchanged: it is the length of the IPv4 record, 16, not the 128 bytes of the
    // storage.
    const SOCKADDR_STORAGE address = storageOf(*name);
    return bind(s, &address, namelen);
}

SOCKET WinSockApi::accept(SOCKET s, SOCKADDR_IN* addr, int* addrlen)
{
    if (addr == nullptr)
        return accept(s, noRecord(), addrlen);
    // Checked before a connection is taken, as afterwards there would be an accepted socket whose
    // address the caller has no room for.
    if (addrlen != nullptr && *addrlen < static_cast<int>(sizeof(SOCKADDR_IN)))
        return accept(s, noRecord(), addrlen); // fails the length check
    // A full-size local record takes the 28 bytes of an IPv6 peer, which would not fit the
    // caller's 16.
    SOCKADDR_STORAGE peer;
    int length = sizeof peer;
    const SOCKET accepted = accept(s, &peer, &length);
    if (accepted != INVALID_SOCKET) {
        *addr = fitted(peer);
        if (addrlen != nullptr)
            *addrlen = sizeof(SOCKADDR_IN);
    }
    return accepted;
}

int WinSockApi::connect(SOCKET s, const SOCKADDR_IN* name, int namelen)
{
    if (name == nullptr)
        return connect(s, noRecord(), namelen);
    const SOCKADDR_STORAGE address = storageOf(*name);
    return connect(s, &address, namelen);
}

int WinSockApi::getsockname(SOCKET s, SOCKADDR_IN* name, int* namelen)
{
    // Unusable arguments go on with no record, so the error comes from the virtual call and is not
    // made up here.
    if (name == nullptr || namelen == nullptr || *namelen < static_cast<int>(sizeof(SOCKADDR_IN)))
        return getsockname(s, noRecord(), namelen);
    SOCKADDR_STORAGE address;
    int length = sizeof address;
    // On failure the caller's record and length are left untouched.
    if (getsockname(s, &address, &length) != 0)
        return SOCKET_ERROR;
    *name = fitted(address);
    *namelen = sizeof(SOCKADDR_IN);
    return 0;
}

int WinSockApi::getpeername(SOCKET s, SOCKADDR_IN* name, int* namelen)
{
    if (name == nullptr || namelen == nullptr || *namelen < static_cast<int>(sizeof(SOCKADDR_IN)))
        return getpeername(s, noRecord(), namelen);
    SOCKADDR_STORAGE address;
    int length = sizeof address;
    // Works as getsockname does: the answer lands in the local record first, and the caller's is
    // written only on success.
    if (getpeername(s, &address, &length) != 0)
        return SOCKET_ERROR;
    *name = fitted(address);
    *namelen = sizeof(SOCKADDR_IN);
    return 0;
}
