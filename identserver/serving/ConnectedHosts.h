// ConnectedHosts: whether this user holds an established TCP connection to a host, asked of the kernel.
#pragma once

#include "platform/posix/UniqueDescriptor.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct inet_diag_msg;

class ConnectedHosts
{
public:
    // Asks about the connections of `user` (by default the program's own). Opens the kernel's
    // socket diagnostics and asks once, to learn whether they answer here.
    explicit ConnectedHosts(uid_t user = ::getuid());

    // False when the kernel refused the socket diagnostics: then no host counts as connected.
    bool available() const { return available_; }

    // The connection an asker names, as this host would see it: the local address (the ident
    // connection's own, text) and the two ports.
    struct Named
    {
        std::string localAddress;
        std::uint16_t localPort = 0;
        std::uint16_t remotePort = 0;
    };

    // Whether the user holds an established TCP connection, over either family, whose remote
    // address is `address` (text; an IPv4-mapped IPv6 address and its IPv4 address are one
    // host). Connections with `ownPort` at either end (the ident connections: ours, and on
    // loopback the asker's) do not count. When `named` is given and is such a connection, one
    // exact look finds it; else every established socket is looked at, filtered in the kernel
    // (a port translated by a NAT names no connection here). False when the kernel does not answer.
    bool connectedTo(const std::string& address, std::uint16_t ownPort,
                     const std::optional<Named>& named = std::nullopt);

private:
    // An address of either family as the kernel's requests hold it.
    struct Host
    {
        int family = 0;
        std::uint8_t bytes[16] = {};
        std::size_t length = 0;
    };
    static std::optional<Host> hostOf(const std::string& address);

    // Whether the named connection exists, is established and is the user's.
    int askExact(const Host& local, std::uint16_t localPort, const Host& remote, std::uint16_t remotePort);
    // One dump of `family`'s established sockets whose remote address is `remote` and that have
    // `ownPort` at neither end, filtered in the kernel.
    int askAll(int family, const Host& remote, std::uint16_t ownPort);
    // Sends request_ and reads the answer: 1 when a socket in it passes `counts`, 0 when none
    // does, -1 when the kernel gave no answer or refused.
    int exchange(bool dump, bool (*counts)(const inet_diag_msg&, uid_t));
    bool open();

    uid_t user_;
    UniqueDescriptor socket_;
    std::uint32_t sequence_ = 0;
    bool available_ = false;
    std::vector<std::uint8_t> request_;
    std::vector<std::uint8_t> answer_; // kept from one question to the next
};
