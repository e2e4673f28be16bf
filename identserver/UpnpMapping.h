// UpnpMapping: asks the router for outside TCP 113 with UPnP IGD (libminiupnpc), IPv4 only.
#pragma once

#include "identserver/RouterProtocol.h"

#include <memory>

struct UPNPUrls;
struct IGDdatas;

class UpnpMapping : public RouterProtocol
{
public:
    explicit UpnpMapping(std::uint16_t internalPort);
    ~UpnpMapping() override;

    std::string Name() const override { return "UPnP"; }
    // Discovery first (it blocks about a second, whatever the deadline), then the router's
    // outside address and AddPortMapping; a renewal repeats AddPortMapping.
    MappingAnswer Map(std::chrono::seconds lifetime, MappingDeadline deadline) override;
    void Unmap(MappingDeadline deadline) override;

private:
    // Finds the router's control URL once; false when no gateway device answered.
    bool discover();
    int addPortMapping(std::chrono::seconds lifetime);

    std::uint16_t internalPort_;
    std::unique_ptr<UPNPUrls> urls_;
    std::unique_ptr<IGDdatas> data_;
    std::string lanAddress_;
    bool found_ = false;  // the URLs are held (and freed at the end)
    bool usable_ = false; // they name an internet gateway device
    bool granted_ = false;
};
