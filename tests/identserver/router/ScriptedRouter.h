// ScriptedRouter: protocols that answer as a test says (after a delay when asked) and log every call.
#pragma once

#include "identserver/router/RouterPortMapper.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ScriptedRouter
{
public:
    // What one protocol says to each Map in turn, across every request the mapper makes; the
    // last answer repeats.
    struct Script
    {
        std::string name;
        std::deque<MappingAnswer> answers;
        std::chrono::milliseconds delay{0};
        // Whether each Map announces its request (OnRequest) as a real protocol does, with
        // gateway "scripted"; withheld requests are logged as "<name> withheld".
        bool records = false;
    };

    // The protocols for IPv4; IPv6 has none unless given.
    void SetIpv4(std::vector<Script> scripts);
    void SetIpv6(std::vector<Script> scripts);
    RouterPortMapper::ProtocolMaker Maker();
    // The mapper's environment: give-backs logged as "<protocol> give back <gateway>", answered
    // as `answered` says; the network as SetNetwork last said; no watcher.
    RouterPortMapper::Environment Environment(bool answered = true);
    void SetNetwork(const std::string& network);

    // "NAT-PMP map", "PCP unmap", ... in the order they came, from any thread.
    std::vector<std::string> Calls() const;

    static MappingAnswer Granted(const std::string& address, std::chrono::seconds lifetime = std::chrono::hours(1));
    static MappingAnswer Refused(const std::string& reason);
    static MappingAnswer Of(MappingAnswer::Kind kind);
    // An answer a protocol's own check gave (NotPublic, OtherPort, ...), naming an address or a port.
    static MappingAnswer Judged(MappingAnswer::Kind kind, const std::string& address, std::uint16_t port = 0);

private:
    struct Log
    {
        mutable std::mutex mutex;
        std::vector<std::string> calls;
        std::vector<Script> ipv4;
        std::vector<Script> ipv6;
        std::string network = "192.0.2.1 from 192.0.2.2";
    };
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
    friend class ScriptedProtocol;
};
