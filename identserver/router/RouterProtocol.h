// RouterProtocol: one way of asking a home router for a port (UPnP IGD, NAT-PMP, PCP), and its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// What a router said to a request for its outside port 113.
struct MappingAnswer
{
    enum class Kind {
        NoAnswer,      // nothing answered in time, or the router does not speak the protocol
        Granted,       // outsideAddress and lifetime are set
        Refused,       // reason is set, in the program's words
        HeldElsewhere, // granted on another port, which was given back at once
    };
    Kind kind = Kind::NoAnswer;
    std::string outsideAddress;
    std::string reason;
    std::chrono::seconds lifetime{0};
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
    // grant, the same call renews it. Blocks at most until the deadline (UPnP's discovery and
    // its HTTP calls have bounds of their own, about a second each).
    virtual MappingAnswer Map(std::chrono::seconds lifetime, MappingDeadline deadline) = 0;
    // Gives a granted mapping back; nothing when none is held. Waits at most until the deadline.
    virtual void Unmap(MappingDeadline deadline) = 0;
};
