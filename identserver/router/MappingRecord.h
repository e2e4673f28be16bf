// MappingRecord: what one request may have left on a router, enough to give it back later or from elsewhere.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct MappingRecord
{
    std::string protocol; // "NAT-PMP", "PCP" or "UPnP"
    int family = 0;       // AF_INET or AF_INET6 (a UPnP IPv6 record is a pinhole)
    std::string gateway;  // NAT-PMP, PCP: the address asked; UPnP: the control URL
    std::string service;  // UPnP: the service type of the control URL
    std::string id;       // PCP: the request's nonce in hex; UPnP pinhole: its unique ID
    std::uint16_t internalPort = 0;
    std::string client;    // this computer's address toward the router
    std::time_t until = 0; // when the lease runs out on its own (wall clock); 0: never

    bool operator==(const MappingRecord&) const = default;
};
