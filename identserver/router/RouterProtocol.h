// RouterProtocol: one way of asking a home router for a port (UPnP IGD, NAT-PMP, PCP), and its answer.
#pragma once

#include "identserver/router/MappingRecord.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// What a router said to a request for its outside port 113.
struct MappingAnswer
{
    // Every kind but NoAnswer and Granted ends the request: whatever the router granted was
    // given back already.
    enum class Kind {
        NoAnswer,        // nothing answered in time, or the router does not speak the protocol
        Granted,         // outsideAddress and lifetime are set
        Refused,         // reason is set, in the program's words
        HeldElsewhere,   // the router says another computer holds 113 (UPnP's ConflictInMappingEntry)
        OtherPort,       // granted on offeredPort instead of 113
        NotPublic,       // IPv4: the outside address is private or shared (another NAT stands before it)
        NoUsableAddress, // the outside address is 0.0.0.0, multicast, broadcast or no address at all
        NotGlobal,       // IPv6: this computer's own address cannot be reached from the Internet
    };
    Kind kind = Kind::NoAnswer;
    // Granted: the router's outside IPv4 address, or this computer's IPv6 address that the
    // pinhole opens; the address judged for NotPublic, NoUsableAddress and NotGlobal.
    std::string outsideAddress;
    std::string reason;
    std::chrono::seconds lifetime{0};
    std::uint16_t offeredPort = 0;
    // Granted only as a permanent lease (UPnP after OnlyPermanentLeasesSupported): the router
    // keeps it until it is deleted.
    bool permanent = false;
};

using MappingDeadline = std::chrono::steady_clock::time_point;

// The outside port every protocol asks for: the one IRC servers connect back to.
inline constexpr std::uint16_t IdentOutsidePort = 113;

class RouterProtocol
{
public:
    virtual ~RouterProtocol() = default;

    // "UPnP", "NAT-PMP" or "PCP".
    virtual std::string Name() const = 0;
    // Asks for outside TCP 113 to this computer's internal port for about `lifetime`; after a
    // grant, the same call renews it. Every answer, the first and each renewal, is checked
    // here before it is returned: a grant that is of no use is given back and said so. Blocks at most until the
    // deadline (UPnP's discovery and its HTTP calls have bounds of their own, about a second each).
    virtual MappingAnswer Map(std::chrono::seconds lifetime, MappingDeadline deadline) = 0;
    // Gives a granted mapping back; nothing when none is held. Waits at most until the deadline.
    virtual void Unmap(MappingDeadline deadline) = 0;

    // Raised by Map just before each request that may leave a mapping goes out, with what it
    // asks and where (fields the protocol does not know may stay empty); false: the program
    // ends, the request is not sent and Map answers NoAnswer. Unset: every request goes out.
    std::function<bool(const MappingRecord&)> OnRequest;

protected:
    // OnRequest's answer, true when unset.
    bool mayRequest(const MappingRecord& record) const { return !OnRequest || OnRequest(record); }
};
