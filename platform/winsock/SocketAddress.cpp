// Address records: WinSock's records of either family, and conversions to and from the system's.
#include "platform/winsock/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace {

// Dotted-decimal text of an IPv4 address in network order, as inet_ntop writes it; the ident
// server keys every connection by it, so it is built without a trip through printf.
std::string dottedText(const std::uint8_t* bytes)
{
    // Four three-digit numbers and three dots make 15 characters, and INET_ADDRSTRLEN is 16, so
    // to_chars cannot run out of room and its error code is not looked at. No terminating NUL is
    // written; the string is built from the range up to `end`.
    char text[INET_ADDRSTRLEN];
    char* end = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            *end++ = '.';
        end = std::to_chars(end, text + sizeof text, bytes[i]).ptr;
    }
    return std::string(text, end);
}

// Copies a record into the storage record's bytes, or the storage record's bytes into a record.
template <typename Record> SOCKADDR_STORAGE stored(const Record& record)
{
    // The member initializers zero all 128 bytes, so what lies past the record stays zero: 112
    // bytes after an IPv4 record, 100 after an IPv6 one. The family is the first 16-bit field of
    // all three types, so after the copy ss_family reads as the record's own family.
    SOCKADDR_STORAGE storage;
    std::memcpy(static_cast<void*>(&storage), &record, sizeof record);
    return storage;
}

// Record cannot be deduced, so callers name it. The family is not checked here: ipv4Of and ipv6Of
// check it first, or the bytes would be read as the wrong layout.
template <typename Record> Record held(const SOCKADDR_STORAGE& storage)
{
    Record record;
    std::memcpy(static_cast<void*>(&record), &storage, sizeof record);
    return record;
}

bool isMapped(const SOCKADDR_IN6& address)
{
    // Ten zero bytes, then two of 0xFF, mark an IPv4-mapped address; the IPv4 address itself is in
    // the remaining bytes, 12 to 15.
    constexpr std::array<std::uint8_t, 12> prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(address.sin6_addr.data(), prefix.data(), prefix.size()) == 0;
}

} // namespace

SOCKADDR_STORAGE storageOf(const SOCKADDR_IN& address)
{
    return stored(address);
}

SOCKADDR_STORAGE storageOf(const SOCKADDR_IN6& address)
{
    return stored(address);
}

SOCKADDR_STORAGE ipv4Address(std::uint32_t address, std::uint16_t port)
{
    // Port and address are stored as given, without a byte swap, so both must already be in
    // network order.
    SOCKADDR_IN record;
    record.sin_family = AF_INET_WS;
    record.sin_port = port;
    record.sin_addr = address;
    return storageOf(record);
}

SOCKADDR_IN ipv4Of(const SOCKADDR_STORAGE& address)
{
    return address.ss_family == AF_INET_WS ? held<SOCKADDR_IN>(address) : SOCKADDR_IN{};
}

SOCKADDR_IN6 ipv6Of(const SOCKADDR_STORAGE& address)
{
    return address.ss_family == AF_INET6_WS ? held<SOCKADDR_IN6>(address) : SOCKADDR_IN6{};
}

int recordLength(const SOCKADDR_STORAGE& address)
{
    if (address.ss_family == AF_INET_WS)
        return sizeof(SOCKADDR_IN);
    if (address.ss_family == AF_INET6_WS)
        return sizeof(SOCKADDR_IN6);
    return 0;
}

std::uint16_t portOf(const SOCKADDR_STORAGE& address)
{
    if (address.ss_family == AF_INET_WS)
        return ipv4Of(address).sin_port;
    return ipv6Of(address).sin6_port; // zero for another family
}

void setPort(SOCKADDR_STORAGE& address, std::uint16_t port)
{
    // The record is copied out, changed and copied back, because the storage's bytes are not a
    // SOCKADDR_IN object that could be written through a cast pointer. The storage is replaced
    // whole, so bytes past the record become zero. A record of another family is left as it was.
    if (address.ss_family == AF_INET_WS) {
        SOCKADDR_IN record = ipv4Of(address);
        record.sin_port = port;
        address = storageOf(record);
    } else if (address.ss_family == AF_INET6_WS) {
        SOCKADDR_IN6 record = ipv6Of(address);
        record.sin6_port = port;
        address = storageOf(record);
    }
}

std::string addressText(const SOCKADDR_STORAGE& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET_WS) {
        // In network order the first number is the first byte in memory, so a plain byte copy
        // gives the four numbers in reading order on a host of either endianness; shifts would
        // not.
        const std::uint32_t bytes = ipv4Of(address).sin_addr;
        std::uint8_t dotted[4];
        std::memcpy(dotted, &bytes, sizeof dotted);
        return dottedText(dotted);
    }
    if (address.ss_family != AF_INET6_WS)
        return {};
    const SOCKADDR_IN6 record = ipv6Of(address);
    if (isMapped(record)) // an IPv4 peer of a socket that takes both families
        return dottedText(record.sin6_addr.data() + 12);
    // The scope id is not part of the text, so two link-local addresses that differ only in scope
    // read the same.
    return ::inet_ntop(AF_INET6, record.sin6_addr.data(), text, sizeof text) != nullptr ? text : "";
}

std::optional<SOCKADDR_STORAGE> numericAddress(const std::string& text)
{
    in_addr ipv4{};
    // inet_pton returns 1 only when the whole text is an address, and 0 when it is not, which
    // leads on to the IPv6 attempt. Its result is in network order, as ipv4Address expects.
    if (::inet_pton(AF_INET, text.c_str(), &ipv4) == 1)
        return ipv4Address(ipv4.s_addr);
    SOCKADDR_IN6 ipv6;
    if (::inet_pton(AF_INET6, text.c_str(), ipv6.sin6_addr.data()) != 1)
        return std::nullopt;
    // Without the family the other functions here would take the record for neither IPv4 nor IPv6.
    // Port, flow info and scope id keep their zeros.
    ipv6.sin6_family = AF_INET6_WS;
    return storageOf(ipv6);
}

socklen_t toPosixAddress(const SOCKADDR_STORAGE& address, sockaddr_storage& posix)
{
    // Cleared before the family is looked at, so a record of neither family leaves an all-zero
    // address along with the length 0.
    posix = {};
    if (address.ss_family == AF_INET_WS) {
        const SOCKADDR_IN record = ipv4Of(address);
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = record.sin_port;
        ipv4.sin_addr.s_addr = record.sin_addr;
        std::memcpy(&posix, &ipv4, sizeof ipv4);
        return sizeof ipv4;
    }
    if (address.ss_family == AF_INET6_WS) {
        const SOCKADDR_IN6 record = ipv6Of(address);
        sockaddr_in6 ipv6{};
        // The family is translated, not copied, since WinSock and Linux number IPv6 differently.
        // The port needs no change: both sides keep it in network order.
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = record.sin6_port;
        ipv6.sin6_flowinfo = record.sin6_flowinfo;
        std::memcpy(&ipv6.sin6_addr, record.sin6_addr.data(), record.sin6_addr.size());
        ipv6.sin6_scope_id = record.sin6_scope_id;
        std::memcpy(&posix, &ipv6, sizeof ipv6);
        return sizeof ipv6;
    }
    return 0;
}

SOCKADDR_STORAGE fromPosixAddress(const sockaddr_storage& posix)
{
    if (posix.ss_family == AF_INET) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, &posix, sizeof ipv4);
        // Address and port go across in network order. A mapped IPv6 address is not turned into an
        // IPv4 record by this function; only addressText reads it as one.
        return ipv4Address(ipv4.sin_addr.s_addr, ipv4.sin_port);
    }
    if (posix.ss_family != AF_INET6)
        return {};
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, &posix, sizeof ipv6);
    SOCKADDR_IN6 record;
    record.sin6_family = AF_INET6_WS;
    record.sin6_port = ipv6.sin6_port;
    record.sin6_flowinfo = ipv6.sin6_flowinfo;
    std::memcpy(record.sin6_addr.data(), &ipv6.sin6_addr, record.sin6_addr.size());
    record.sin6_scope_id = ipv6.sin6_scope_id;
    return storageOf(record);
}
