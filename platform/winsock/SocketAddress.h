// Address records: WinSock's records of either family, and conversions to and from the system's.
#pragma once

#include "platform/winsock/WinSockApi.h"

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

// The record of an IPv4 or IPv6 address in the record that holds either.
SOCKADDR_STORAGE storageOf(const SOCKADDR_IN& address);
SOCKADDR_STORAGE storageOf(const SOCKADDR_IN6& address);
// An IPv4 address (network byte order) and port (network byte order) as a record of either family.
SOCKADDR_STORAGE ipv4Address(std::uint32_t address, std::uint16_t port = 0);
// The IPv4 or IPv6 record held; all zero when it holds the other family.
SOCKADDR_IN ipv4Of(const SOCKADDR_STORAGE& address);
SOCKADDR_IN6 ipv6Of(const SOCKADDR_STORAGE& address);
// The length of the held record (16 or 28), 0 for another family.
int recordLength(const SOCKADDR_STORAGE& address);
// The port in network byte order (0 for another family), and setting it.
std::uint16_t portOf(const SOCKADDR_STORAGE& address);
void setPort(SOCKADDR_STORAGE& address, std::uint16_t port);
// The address as text: dotted IPv4, or IPv6 text; an IPv4-mapped IPv6 address reads as its IPv4 address.
// Empty for another family.
std::string addressText(const SOCKADDR_STORAGE& address);
// The address that `text` is (dotted IPv4 or IPv6 text, without brackets), port 0.
std::optional<SOCKADDR_STORAGE> numericAddress(const std::string& text);

// The system's address of a record; returns its length, 0 when the family is neither.
socklen_t toPosixAddress(const SOCKADDR_STORAGE& address, sockaddr_storage& posix);
// The record of a system address of either family (another family gives an empty record).
SOCKADDR_STORAGE fromPosixAddress(const sockaddr_storage& posix);
