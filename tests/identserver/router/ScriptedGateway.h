// ScriptedGateway: a UDP stand-in for a router's NAT-PMP/PCP port on loopback, answering as a test says.
#pragma once

#include "identserver/router/UdpExchange.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ScriptedGateway
{
public:
    using Datagram = std::vector<std::uint8_t>;
    struct Answer
    {
        Answer(Datagram datagram, bool fromOtherPort = false) : bytes(std::move(datagram)), otherPort(fromOtherPort) {}
        Datagram bytes;
        bool otherPort; // sent from another socket of the stand-in, as a forger on the LAN would
    };
    // The answers to the request (none: silence); `number` counts the requests from 1.
    using Reply = std::function<std::vector<Answer>(const Datagram& request, int number)>;

    // On 127.0.0.1 (AF_INET) or ::1 (AF_INET6).
    ScriptedGateway(int family, Reply reply);
    ~ScriptedGateway();
    ScriptedGateway(const ScriptedGateway&) = delete;
    ScriptedGateway& operator=(const ScriptedGateway&) = delete;

    const UdpExchange::Server& Address() const { return server_; }
    std::vector<Datagram> Requests() const;

private:
    void serve();

    Reply reply_;
    int fd_ = -1;
    int otherFd_ = -1;
    UdpExchange::Server server_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Datagram> requests_;
    std::thread thread_;
};
