// RouterPortMapper: keeps outside port 113 of the home router open while wanted, on a thread per address family.
#pragma once

#include "identserver/router/MappingRecord.h"
#include "identserver/router/RouterProtocol.h"
#include "identserver/router/RouterStatus.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class NetworkWatcher;

class RouterPortMapper : public QObject
{
public:
    using Protocols = std::vector<std::unique_ptr<RouterProtocol>>;
    // The protocols to try for one address family (AF_INET, AF_INET6), in order; none when
    // that family has no way out.
    using ProtocolMaker = std::function<Protocols(int family, std::uint16_t internalPort)>;

    // What the mapper needs of the system besides the protocols; tests give their own.
    struct Environment
    {
        // Where this computer is on the family's network (its default gateway and its own
        // address); a change means another router may be there. "" without a way out.
        // (unset: systemNetwork)
        std::function<std::string(int family)> network;
        // Gives back what a record names (unset: MappingRelease's giveBack).
        std::function<bool(const MappingRecord&, MappingDeadline)> giveBack;
        // Whether to watch rtnetlink and sleeps; tests call networkChanged() and resumed().
        bool watch = true;
    };

    struct Timing
    {
        // A renewal comes at half the lease, never sooner than this after a grant.
        std::chrono::milliseconds shortestRenewal{std::chrono::seconds(1)};
        // An unanswered renewal is sent again after this, then twice as long each time, as
        // long as the lease lasts.
        std::chrono::milliseconds renewalRetry{std::chrono::seconds(1)};
        // After a failure the router is asked again after this, doubling up to `longestRetry`.
        std::chrono::milliseconds firstRetry{std::chrono::minutes(1)};
        std::chrono::milliseconds longestRetry{std::chrono::minutes(30)};
        // A burst of network messages settles before the network is looked at.
        std::chrono::milliseconds networkSettle{std::chrono::milliseconds(300)};
    };

    // IPv4: NAT-PMP, PCP, UPnP IGD; IPv6 (when the machine has an IPv6 default route): PCP,
    // an IGDv2 pinhole.
    static Protocols systemProtocols(int family, std::uint16_t internalPort);
    // "192.168.1.1 from 192.168.1.20": the default gateway and this computer's address toward it.
    static std::string systemNetwork(int family);
    // The wait before the `attempt`th try again after a failure (attempt 1: firstRetry).
    static std::chrono::milliseconds retryDelay(int attempt, const Timing& timing);

    // Nothing is asked until setWanted(true). `internalPort` is the port the server listens on.
    RouterPortMapper(QObject* parent, std::uint16_t internalPort, ProtocolMaker maker = systemProtocols);
    RouterPortMapper(QObject* parent, std::uint16_t internalPort, ProtocolMaker maker, Environment environment);
    // As finish().
    ~RouterPortMapper() override;
    RouterPortMapper(const RouterPortMapper&) = delete;
    RouterPortMapper& operator=(const RouterPortMapper&) = delete;

    // Mappings an earlier run may have left (the settings' record): each is given back first,
    // before anything is asked; kept in leftover() until the router answers or its lease ran out.
    void giveBackLeftover(const std::vector<MappingRecord>& records);

    // Wanted: the mapping is asked for (each family: the first protocol that answers), kept
    // and renewed before its lease ends, asked again after a failure and after the network
    // changed; not wanted: it is given back. Returns at once.
    void setWanted(bool wanted);
    // Gives every mapping back and ends the threads, waiting at most `bound`: a request still
    // on its way is given back from its record, a silent router never holds up the end (what
    // it may keep stays in leftover()). Later calls do nothing.
    void finish(std::chrono::milliseconds bound = std::chrono::seconds(1));

    void setTiming(const Timing& timing);

    // The network or the computer's sleep (the watcher calls these; tests may).
    void networkChanged();
    void resumed();

    // Each family's last status: [0] IPv4, [1] IPv6.
    const std::array<RouterStatus, 2>& statuses() const { return statuses_; }
    // A family's line: its status, and when the router is asked again after a failure.
    QString statusLine(std::size_t family) const;
    // The lines for the menu and the tray tip: IPv4's, then IPv6's when it has more to say.
    QStringList statusLines() const;
    // The protocol that holds each family's mapping now ("" none), for the record.
    std::array<std::string, 2> holders() const;
    // What may be left on a router if the program ended now; empty when nothing is.
    std::vector<MappingRecord> leftover() const;

    // Raised on the window's thread after the statuses changed.
    std::function<void()> OnStatusChanged;
    // Raised on the window's thread after leftover() changed.
    std::function<void()> OnLeftoverChanged;

    // How long a lease is asked for.
    static constexpr std::chrono::seconds Lease{3600};

private:
    struct Shared;
    class Worker;
    void deliver(std::size_t family, const RouterStatus& status, const std::string& holder,
                 const std::optional<QDateTime>& retryAt);

    std::shared_ptr<Shared> shared_;
    std::array<std::thread, 2> workers_;
    std::unique_ptr<NetworkWatcher> watcher_;
    std::array<RouterStatus, 2> statuses_;
    std::array<std::string, 2> holders_;
    std::array<std::optional<QDateTime>, 2> retryAt_;
    bool finished_ = false;
};
