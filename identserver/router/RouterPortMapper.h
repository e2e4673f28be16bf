// RouterPortMapper: keeps outside port 113 of the home router open while wanted, on a thread of its own.
#pragma once

#include "identserver/router/RouterProtocol.h"
#include "identserver/router/RouterStatus.h"

#include <QObject>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class RouterPortMapper : public QObject
{
public:
    using Protocols = std::vector<std::unique_ptr<RouterProtocol>>;
    // The protocols to try for one address family (AF_INET, AF_INET6), in order; none when
    // that family has no way out.
    using ProtocolMaker = std::function<Protocols(int family, std::uint16_t internalPort)>;

    // IPv4: NAT-PMP, PCP, UPnP IGD; IPv6 (when the machine has an IPv6 default route): PCP,
    // an IGDv2 pinhole.
    static Protocols SystemProtocols(int family, std::uint16_t internalPort);

    // Nothing is asked until SetWanted(true). `internalPort` is the port the server listens on.
    RouterPortMapper(QObject* parent, std::uint16_t internalPort, ProtocolMaker maker = SystemProtocols);
    // As Finish().
    ~RouterPortMapper() override;
    RouterPortMapper(const RouterPortMapper&) = delete;
    RouterPortMapper& operator=(const RouterPortMapper&) = delete;

    // Wanted: the mapping is asked for (each family: the first protocol that answers), kept
    // and renewed before its lease ends; not wanted: it is given back. Returns at once.
    void SetWanted(bool wanted);
    // Gives every mapping back and ends the thread, waiting at most `bound`: a silent router
    // never holds up the end (its lease runs out on its own). Later calls do nothing.
    void Finish(std::chrono::milliseconds bound = std::chrono::seconds(1));

    // A renewal comes at half the granted lease, but never sooner than this after the last
    // (30 s; tests shorten it).
    void SetShortestRenewal(std::chrono::milliseconds shortest);

    // Each family's last status: [0] IPv4, [1] IPv6.
    const std::array<RouterStatus, 2>& Statuses() const { return statuses_; }
    // The lines for the menu and the tray tip: IPv4's, then IPv6's when it has more to say.
    QStringList StatusLines() const;
    // The protocol that holds each family's mapping now ("" none), for the record.
    std::array<std::string, 2> Holders() const;

    // Raised on the window's thread after the statuses changed.
    std::function<void()> OnStatusChanged;

    // How long a lease is asked for.
    static constexpr std::chrono::seconds Lease{3600};

private:
    struct Shared;
    // One thread per family, so that a slow router on one never holds up giving the other back.
    static void Work(std::shared_ptr<Shared> shared, std::size_t family);
    void deliver(std::size_t family, const RouterStatus& status, const std::string& holder);

    std::shared_ptr<Shared> shared_;
    std::array<std::thread, 2> workers_;
    std::array<RouterStatus, 2> statuses_;
    std::array<std::string, 2> holders_;
    bool finished_ = false;
};
