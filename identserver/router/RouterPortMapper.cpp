// RouterPortMapper: the thread that asks, renews and gives back; statuses posted to the window's thread.
#include "identserver/router/RouterPortMapper.h"

#include "identserver/router/DefaultGateway.h"
#include "identserver/router/NatPmpMapping.h"
#include "identserver/router/PcpMapping.h"
#include "identserver/router/UpnpMapping.h"
#include "identserver/router/UpnpPinhole.h"

#include <QMetaObject>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t familyCount = 2;
constexpr std::array<int, familyCount> families = {AF_INET, AF_INET6};
// How long one protocol may take to answer a request before the next is tried.
constexpr std::chrono::milliseconds answerWait{1500};
// How long giving one mapping back may take while the thread goes on.
constexpr std::chrono::milliseconds releaseWait{1000};

RouterStatus statusOf(RouterStatus::State state, const std::string& detail = {})
{
    return RouterStatus{state, QString::fromStdString(detail)};
}

// A mapping held for one family: the protocol that granted it and when to renew it.
struct Held
{
    std::unique_ptr<RouterProtocol> protocol;
    Clock::time_point renewAt;
};

Clock::time_point renewalTime(std::chrono::seconds lifetime, std::chrono::milliseconds shortest)
{
    return Clock::now() + std::max(std::chrono::duration_cast<std::chrono::milliseconds>(lifetime / 2), shortest);
}

} // namespace

struct RouterPortMapper::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    bool wanted = false;
    bool quit = false;
    std::size_t running = familyCount; // threads not yet done
    RouterPortMapper* owner = nullptr; // cleared under the mutex before the owner goes
    std::uint16_t internalPort = 113;
    ProtocolMaker maker;
    std::chrono::milliseconds shortestRenewal{std::chrono::seconds(30)};

    // Posts a status to the owner's thread while the owner is there.
    void Deliver(std::size_t family, const RouterStatus& status, const std::string& holder)
    {
        const std::lock_guard lock(mutex);
        if (owner == nullptr)
            return;
        RouterPortMapper* const to = owner;
        QMetaObject::invokeMethod(
            to, [to, family, status, holder] { to->deliver(family, status, holder); }, Qt::QueuedConnection);
    }
};

RouterPortMapper::Protocols RouterPortMapper::SystemProtocols(int family, std::uint16_t internalPort)
{
    Protocols protocols;
    if (family == AF_INET) {
        // The quick ones first: NAT-PMP and PCP answer in milliseconds, UPnP's discovery takes a second.
        protocols.push_back(std::make_unique<NatPmpMapping>(internalPort));
        protocols.push_back(std::make_unique<PcpMapping>(AF_INET, internalPort));
        protocols.push_back(std::make_unique<UpnpMapping>(internalPort));
    } else if (DefaultGatewayIpv6()) {
        // An IGDv2 pinhole where PCP does not answer (many routers allow none below port 1024).
        protocols.push_back(std::make_unique<PcpMapping>(AF_INET6, internalPort));
        protocols.push_back(std::make_unique<UpnpPinhole>(internalPort));
    }
    return protocols;
}

RouterPortMapper::RouterPortMapper(QObject* parent, std::uint16_t internalPort, ProtocolMaker maker)
    : QObject(parent), shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
    shared_->internalPort = internalPort;
    shared_->maker = std::move(maker);
    for (std::size_t family = 0; family < familyCount; ++family)
        workers_[family] = std::thread(Work, shared_, family);
}

RouterPortMapper::~RouterPortMapper()
{
    Finish();
}

void RouterPortMapper::SetWanted(bool wanted)
{
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->quit || shared_->wanted == wanted)
            return;
        shared_->wanted = wanted;
    }
    shared_->wake.notify_all();
}

void RouterPortMapper::SetShortestRenewal(std::chrono::milliseconds shortest)
{
    const std::lock_guard lock(shared_->mutex);
    shared_->shortestRenewal = shortest;
}

void RouterPortMapper::Finish(std::chrono::milliseconds bound)
{
    if (finished_)
        return;
    finished_ = true;
    std::unique_lock lock(shared_->mutex);
    shared_->quit = true;
    shared_->owner = nullptr;
    shared_->wake.notify_all();
    const bool done = shared_->wake.wait_for(lock, bound, [this] { return shared_->running == 0; });
    lock.unlock();
    for (std::thread& worker : workers_) {
        if (done)
            worker.join();
        else
            worker.detach(); // still waiting on a router: it ends on its own, holding only the shared state
    }
}

QStringList RouterPortMapper::StatusLines() const
{
    QStringList lines;
    const RouterStatus& v4 = statuses_[0];
    const RouterStatus& v6 = statuses_[1];
    if (v4.state != RouterStatus::State::None)
        lines << v4.Text();
    // IPv6 adds a line only when it says something IPv4's line does not: beside IPv4's
    // answer, neither that it is still asking nor that nothing answered it.
    const bool v6Silent = v6.state == RouterStatus::State::None ||
                          (v4.state != RouterStatus::State::None &&
                           (v6.state == RouterStatus::State::NoRouter || v6.state == RouterStatus::State::Asking));
    if (!v6Silent && !lines.contains(v6.Text()))
        lines << v6.Text();
    return lines;
}

std::array<std::string, 2> RouterPortMapper::Holders() const
{
    return holders_;
}

void RouterPortMapper::deliver(std::size_t family, const RouterStatus& status, const std::string& holder)
{
    if (statuses_[family] == status && holders_[family] == holder)
        return;
    statuses_[family] = status;
    holders_[family] = holder;
    if (OnStatusChanged)
        OnStatusChanged();
}

namespace {

// One family's request: the first protocol that answers decides. Each protocol checks its
// grants itself and gives back one that is of no use.
RouterStatus ask(RouterPortMapper::Protocols protocols, std::optional<Held>& held, std::chrono::milliseconds shortest,
                 const std::function<bool()>& stopping)
{
    for (std::unique_ptr<RouterProtocol>& protocol : protocols) {
        if (stopping()) // the program ends: no further protocol is asked
            break;
        const MappingAnswer answer = protocol->Map(RouterPortMapper::Lease, Clock::now() + answerWait);
        if (answer.kind == MappingAnswer::Kind::NoAnswer)
            continue;
        if (answer.kind == MappingAnswer::Kind::Granted)
            held = Held{std::move(protocol), renewalTime(answer.lifetime, shortest)};
        return RouterStatus::Of(answer);
    }
    return RouterStatus::Of(MappingAnswer{});
}

// A renewal by the protocol that holds the mapping; on anything but a grant the mapping is
// let go and the status says why.
RouterStatus renew(std::optional<Held>& held, std::chrono::milliseconds shortest)
{
    const MappingAnswer answer = held->protocol->Map(RouterPortMapper::Lease, Clock::now() + answerWait);
    if (answer.kind == MappingAnswer::Kind::Granted) {
        held->renewAt = renewalTime(answer.lifetime, shortest);
        return RouterStatus::Of(answer);
    }
    const std::string name = held->protocol->Name();
    held.reset();
    return answer.kind == MappingAnswer::Kind::NoAnswer ? RouterStatus::NoRenewal(name) : RouterStatus::Of(answer);
}

} // namespace

void RouterPortMapper::Work(std::shared_ptr<Shared> shared, std::size_t family)
{
    std::optional<Held> held;
    bool acted = false; // whether the mapping was asked for (and not given back since)
    const auto holder = [&held] { return held ? held->protocol->Name() : std::string(); };
    const auto stopping = [&shared] {
        const std::lock_guard lock(shared->mutex);
        return shared->quit;
    };
    std::unique_lock lock(shared->mutex);
    for (;;) {
        const auto changed = [&] { return shared->quit || shared->wanted != acted; };
        if (held)
            shared->wake.wait_until(lock, held->renewAt, changed);
        else
            shared->wake.wait(lock, changed);
        if (shared->quit)
            break;
        const bool wanted = shared->wanted;
        const std::chrono::milliseconds shortest = shared->shortestRenewal;
        lock.unlock();
        if (wanted && !acted) {
            acted = true;
            Protocols protocols = shared->maker(families[family], shared->internalPort);
            if (!protocols.empty()) {
                shared->Deliver(family, statusOf(RouterStatus::State::Asking), {});
                const RouterStatus status = ask(std::move(protocols), held, shortest, stopping);
                shared->Deliver(family, status, holder());
            }
        } else if (!wanted && acted) {
            acted = false;
            if (held)
                held->protocol->Unmap(Clock::now() + releaseWait);
            held.reset();
            shared->Deliver(family, RouterStatus{}, {});
        } else if (held && held->renewAt <= Clock::now()) {
            const RouterStatus status = renew(held, shortest);
            shared->Deliver(family, status, holder());
        }
        lock.lock();
    }
    lock.unlock();
    if (held)
        held->protocol->Unmap(Clock::now() + releaseWait);
    lock.lock();
    --shared->running;
    shared->wake.notify_all();
}
