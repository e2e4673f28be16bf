// RouterPortMapper: the threads that ask, renew, ask again and give back; statuses posted to the window's thread.
#include "identserver/router/RouterPortMapper.h"

#include "identserver/router/DefaultGateway.h"
#include "identserver/router/MappingRelease.h"
#include "identserver/router/NatPmpMapping.h"
#include "identserver/router/NetworkWatcher.h"
#include "identserver/router/PcpMapping.h"
#include "identserver/router/UpnpMapping.h"
#include "identserver/router/UpnpPinhole.h"

#include <QMetaObject>

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr std::size_t familyCount = 2;
constexpr std::array<int, familyCount> families = {AF_INET, AF_INET6};
// How long one protocol may take to answer a request before the next is tried.
constexpr milliseconds answerWait{1500};
// How long giving one mapping back may take while the thread goes on.
constexpr milliseconds releaseWait{1000};
// How long the delete after an unanswered request waits: the router was silent already.
constexpr milliseconds abandonWait{300};

bool isFailure(RouterStatus::State state)
{
    return state != RouterStatus::State::None && state != RouterStatus::State::Asking &&
           state != RouterStatus::State::Open;
}

} // namespace

struct RouterPortMapper::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    bool wanted = false;
    bool quit = false;
    MappingDeadline quitBy{};
    std::size_t running = familyCount; // threads not yet done
    std::array<bool, familyCount> ended{};
    RouterPortMapper* owner = nullptr; // cleared under the mutex before the owner goes
    std::uint16_t internalPort = 113;
    ProtocolMaker maker;
    Environment environment;
    Timing timing;
    unsigned networkEvents = 0;
    unsigned resumeEvents = 0;
    // Per family: what is held or asked for now, and what an earlier run left.
    std::array<std::optional<MappingRecord>, familyCount> current;
    std::array<std::optional<MappingRecord>, familyCount> earlier;

    // Posts a status to the owner's thread while the owner is there.
    void deliver(std::size_t family, const RouterStatus& status, const std::string& holder,
                 const std::optional<QDateTime>& retryAt)
    {
        const std::lock_guard lock(mutex);
        if (owner == nullptr)
            return;
        RouterPortMapper* const to = owner;
        QMetaObject::invokeMethod(
            to, [to, family, status, holder, retryAt] { to->deliver(family, status, holder, retryAt); },
            Qt::QueuedConnection);
    }

    // Under the mutex: tells the owner that leftover() changed.
    void leftoverChanged()
    {
        if (owner == nullptr)
            return;
        RouterPortMapper* const to = owner;
        QMetaObject::invokeMethod(
            to,
            [to] {
                if (to->OnLeftoverChanged)
                    to->OnLeftoverChanged();
            },
            Qt::QueuedConnection);
    }
};

// One family's thread: asks, renews, retries and gives back; every router call is made here.
class RouterPortMapper::Worker
{
public:
    Worker(std::shared_ptr<Shared> shared, std::size_t family)
        : shared_(std::move(shared)), family_(family), af_(families[family])
    {
    }
    void run();

private:
    // A mapping held: the protocol that granted it, when to renew it and when it runs out.
    struct Held
    {
        std::unique_ptr<RouterProtocol> protocol;
        Clock::time_point renewAt;
        Clock::time_point leaseEnd;
        milliseconds renewalWait;
    };

    void step(bool wanted, bool resumed, const Timing& timing);
    void ask(const Timing& timing);
    void renew(const Timing& timing);
    void keep(std::unique_ptr<RouterProtocol> protocol, const MappingAnswer& answer, const Timing& timing);
    void fail(const RouterStatus& status, const Timing& timing);
    void release(milliseconds wait);
    void giveBackEarlier();
    void endAll();

    bool noteRequest(const MappingRecord& request);
    std::optional<MappingRecord> currentRecord();
    void forget();
    bool stopping();
    void deliver(const RouterStatus& status, const std::optional<QDateTime>& retryAt = std::nullopt)
    {
        shared_->deliver(family_, status, held_ ? held_->protocol->Name() : std::string(), retryAt);
    }

    std::shared_ptr<Shared> shared_;
    std::size_t family_;
    int af_;
    std::optional<Held> held_;
    bool acted_ = false;                       // asked for (and not given back since)
    std::optional<Clock::time_point> retryAt_; // after a failure: when to ask again
    int attempts_ = 0;                         // failures in a row
    std::string askedOn_;                      // the network at the last request
    unsigned seenNetwork_ = 0;
    unsigned seenResume_ = 0;
    std::optional<Clock::time_point> networkAt_; // a change to look at after it settled
    bool earlierTried_ = false;
    std::string preferred_; // the protocol to ask first next time
    std::string earlierOn_; // the network at the last try to give an earlier record back
};

void RouterPortMapper::Worker::run()
{
    std::unique_lock lock(shared_->mutex);
    for (;;) {
        Clock::time_point wakeAt = Clock::time_point::max();
        if (held_)
            wakeAt = std::min(wakeAt, held_->renewAt);
        if (retryAt_)
            wakeAt = std::min(wakeAt, *retryAt_);
        if (networkAt_)
            wakeAt = std::min(wakeAt, *networkAt_);
        const auto ready = [&] {
            return shared_->quit || shared_->wanted != acted_ || shared_->networkEvents != seenNetwork_ ||
                   shared_->resumeEvents != seenResume_ || (shared_->earlier[family_] && !earlierTried_);
        };
        if (wakeAt == Clock::time_point::max())
            shared_->wake.wait(lock, ready);
        else
            shared_->wake.wait_until(lock, wakeAt, ready);
        if (shared_->quit)
            break;
        const bool wanted = shared_->wanted;
        const Timing timing = shared_->timing;
        if (shared_->networkEvents != seenNetwork_) {
            seenNetwork_ = shared_->networkEvents;
            networkAt_ = Clock::now() + timing.networkSettle;
        }
        const bool resumed = shared_->resumeEvents != seenResume_;
        seenResume_ = shared_->resumeEvents;
        lock.unlock();
        step(wanted, resumed, timing);
        lock.lock();
    }
    lock.unlock();
    endAll();
    lock.lock();
    shared_->ended[family_] = true;
    --shared_->running;
    shared_->done.notify_all();
}

void RouterPortMapper::Worker::step(bool wanted, bool resumed, const Timing& timing)
{
    const Clock::time_point now = Clock::now();
    const bool networkDue = networkAt_ && now >= *networkAt_;
    if (networkDue)
        networkAt_.reset();
    // An earlier run's record goes back at the start, and again on each other network (its
    // router may be reachable there).
    if (!earlierTried_ || (networkDue && shared_->environment.network(af_) != earlierOn_))
        giveBackEarlier();
    if (!wanted) {
        if (acted_) {
            acted_ = false;
            release(releaseWait);
            retryAt_.reset();
            attempts_ = 0;
            deliver(RouterStatus{});
        }
        return;
    }
    if (!acted_) {
        acted_ = true;
        ask(timing);
        return;
    }
    if (networkDue && shared_->environment.network(af_) != askedOn_) {
        // Another network: the old router gets its mapping back if it can still be reached,
        // the new one is asked at once, first with the protocol that held it.
        preferred_ = held_ ? held_->protocol->Name() : std::string();
        release(releaseWait);
        attempts_ = 0;
        ask(timing);
        return;
    }
    if (resumed) {
        // After a sleep the lease may have run out: ask again now.
        if (held_)
            held_->renewAt = now;
        else if (retryAt_)
            retryAt_ = now;
    }
    if (held_ && now >= held_->renewAt)
        renew(timing);
    else if (!held_ && retryAt_ && now >= *retryAt_)
        ask(timing);
}

void RouterPortMapper::Worker::ask(const Timing& timing)
{
    retryAt_.reset();
    askedOn_ = shared_->environment.network(af_);
    Protocols protocols = shared_->maker(af_, shared_->internalPort);
    std::stable_partition(protocols.begin(), protocols.end(), [this](const std::unique_ptr<RouterProtocol>& protocol) {
        return protocol->Name() == preferred_;
    });
    preferred_.clear();
    if (protocols.empty()) {
        deliver(RouterStatus{}); // no way out on this family; a network change asks again
        return;
    }
    deliver(RouterStatus{RouterStatus::State::Asking, {}});
    for (std::unique_ptr<RouterProtocol>& protocol : protocols) {
        if (stopping()) // the program ends: no further protocol is asked
            return;
        protocol->OnRequest = [this](const MappingRecord& request) { return noteRequest(request); };
        const MappingAnswer answer = protocol->Map(RouterPortMapper::Lease, Clock::now() + answerWait);
        if (answer.kind == MappingAnswer::Kind::NoAnswer) {
            // A request the router may still answer late is deleted all the same.
            if (const auto record = currentRecord())
                shared_->environment.giveBack(*record, Clock::now() + abandonWait);
            forget();
            continue;
        }
        if (answer.kind != MappingAnswer::Kind::Granted) {
            forget(); // a refusal, or a grant of no use that the protocol gave back
            return fail(RouterStatus::Of(answer), timing);
        }
        keep(std::move(protocol), answer, timing);
        attempts_ = 0;
        return deliver(RouterStatus::Of(answer));
    }
    if (!stopping())
        fail(RouterStatus::Of(MappingAnswer{}), timing);
}

void RouterPortMapper::Worker::renew(const Timing& timing)
{
    const MappingAnswer answer = held_->protocol->Map(RouterPortMapper::Lease, Clock::now() + answerWait);
    const Clock::time_point now = Clock::now();
    switch (answer.kind) {
    case MappingAnswer::Kind::Granted:
        keep(std::move(held_->protocol), answer, timing);
        return deliver(RouterStatus::Of(answer));
    case MappingAnswer::Kind::NoAnswer: {
        // A router silent for a while (a reboot, a Wi-Fi blip) keeps the mapping while the
        // lease lasts: sent again after 1, 2, 4 ... s, the last try when it runs out.
        if (now < held_->leaseEnd) {
            held_->renewAt = std::min(now + held_->renewalWait, held_->leaseEnd);
            held_->renewalWait *= 2;
            return;
        }
        const std::string name = held_->protocol->Name();
        release(abandonWait);
        return fail(RouterStatus::NoRenewal(name), timing);
    }
    case MappingAnswer::Kind::Refused:
        // The router may keep the old lease: deleted rather than left to run out.
        release(releaseWait);
        return fail(RouterStatus::Of(answer), timing);
    default:
        held_.reset(); // a grant of no use, given back by the protocol
        forget();
        return fail(RouterStatus::Of(answer), timing);
    }
}

void RouterPortMapper::Worker::keep(std::unique_ptr<RouterProtocol> protocol, const MappingAnswer& answer,
                                    const Timing& timing)
{
    const Clock::time_point now = Clock::now();
    const auto lifetime = std::chrono::duration_cast<milliseconds>(
        answer.permanent ? std::chrono::seconds(RouterPortMapper::Lease) : answer.lifetime);
    held_ = Held{std::move(protocol), now + std::max(lifetime / 2, timing.shortestRenewal),
                 answer.permanent ? Clock::time_point::max() : now + lifetime, timing.renewalRetry};
    const std::lock_guard lock(shared_->mutex);
    if (auto& record = shared_->current[family_]) {
        record->until = answer.permanent ? 0 : std::time(nullptr) + answer.lifetime.count();
        shared_->leftoverChanged();
    }
}

void RouterPortMapper::Worker::fail(const RouterStatus& status, const Timing& timing)
{
    ++attempts_;
    const milliseconds delay = RouterPortMapper::retryDelay(attempts_, timing);
    retryAt_ = Clock::now() + delay;
    deliver(status, QDateTime::currentDateTime().addMSecs(delay.count()));
}

void RouterPortMapper::Worker::release(milliseconds wait)
{
    if (const auto record = currentRecord()) {
        // From the record: to the router that granted it, which may no longer be the default one.
        if (shared_->environment.giveBack(*record, Clock::now() + wait))
            forget();
    } else if (held_) {
        held_->protocol->Unmap(Clock::now() + wait);
    }
    held_.reset();
}

void RouterPortMapper::Worker::giveBackEarlier()
{
    earlierTried_ = true;
    earlierOn_ = shared_->environment.network(af_);
    std::optional<MappingRecord> record;
    {
        const std::lock_guard lock(shared_->mutex);
        record = shared_->earlier[family_];
    }
    if (!record)
        return;
    const bool ranOut = record->until != 0 && record->until <= std::time(nullptr);
    if (!ranOut && !shared_->environment.giveBack(*record, Clock::now() + releaseWait))
        return; // kept: tried again after the next network change and at the next start
    const std::lock_guard lock(shared_->mutex);
    shared_->earlier[family_].reset();
    shared_->leftoverChanged();
}

void RouterPortMapper::Worker::endAll()
{
    MappingDeadline deadline;
    {
        const std::lock_guard lock(shared_->mutex);
        deadline = shared_->quitBy;
    }
    if (const auto record = currentRecord()) {
        if (shared_->environment.giveBack(*record, deadline))
            forget();
    } else if (held_) {
        held_->protocol->Unmap(deadline);
    }
    held_.reset();
}

bool RouterPortMapper::Worker::noteRequest(const MappingRecord& request)
{
    MappingRecord record = request;
    record.family = af_;
    if (record.internalPort == 0)
        record.internalPort = shared_->internalPort;
    if (record.gateway.empty())
        record.gateway = defaultGatewayText(af_);
    if (record.client.empty())
        record.client = ownAddressText(af_);
    record.until = std::time(nullptr) + RouterPortMapper::Lease.count();
    const std::lock_guard lock(shared_->mutex);
    if (shared_->quit)
        return false; // nothing new goes out once the program ends
    shared_->current[family_] = record;
    shared_->leftoverChanged();
    return true;
}

std::optional<MappingRecord> RouterPortMapper::Worker::currentRecord()
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->current[family_];
}

void RouterPortMapper::Worker::forget()
{
    const std::lock_guard lock(shared_->mutex);
    if (shared_->current[family_]) {
        shared_->current[family_].reset();
        shared_->leftoverChanged();
    }
}

bool RouterPortMapper::Worker::stopping()
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->quit;
}

// ---- the mapper ----

RouterPortMapper::Protocols RouterPortMapper::systemProtocols(int family, std::uint16_t internalPort)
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

std::string RouterPortMapper::systemNetwork(int family)
{
    const std::string gateway = defaultGatewayText(family);
    return gateway.empty() ? std::string() : gateway + " from " + ownAddressText(family);
}

std::chrono::milliseconds RouterPortMapper::retryDelay(int attempt, const Timing& timing)
{
    milliseconds delay = timing.firstRetry;
    for (int i = 1; i < attempt && delay < timing.longestRetry; ++i)
        delay *= 2;
    return std::min(delay, timing.longestRetry);
}

RouterPortMapper::RouterPortMapper(QObject* parent, std::uint16_t internalPort, ProtocolMaker maker)
    : RouterPortMapper(parent, internalPort, std::move(maker), Environment{})
{
}

RouterPortMapper::RouterPortMapper(QObject* parent, std::uint16_t internalPort, ProtocolMaker maker,
                                   Environment environment)
    : QObject(parent), shared_(std::make_shared<Shared>())
{
    if (!environment.network)
        environment.network = systemNetwork;
    if (!environment.giveBack)
        environment.giveBack = ::giveBack;
    shared_->owner = this;
    shared_->internalPort = internalPort;
    shared_->maker = maker ? std::move(maker) : systemProtocols;
    const bool watch = environment.watch;
    shared_->environment = std::move(environment);
    for (std::size_t family = 0; family < familyCount; ++family)
        workers_[family] = std::thread([shared = shared_, family] { Worker(shared, family).run(); });
    if (watch)
        watcher_ = std::make_unique<NetworkWatcher>(
            [shared = shared_] {
                {
                    const std::lock_guard lock(shared->mutex);
                    ++shared->networkEvents;
                }
                shared->wake.notify_all();
            },
            [shared = shared_] {
                {
                    const std::lock_guard lock(shared->mutex);
                    ++shared->resumeEvents;
                }
                shared->wake.notify_all();
            });
}

RouterPortMapper::~RouterPortMapper()
{
    finish();
}

void RouterPortMapper::giveBackLeftover(const std::vector<MappingRecord>& records)
{
    {
        const std::lock_guard lock(shared_->mutex);
        for (const MappingRecord& record : records)
            shared_->earlier[record.family == AF_INET6 ? 1 : 0] = record;
    }
    shared_->wake.notify_all();
}

void RouterPortMapper::setWanted(bool wanted)
{
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->quit || shared_->wanted == wanted)
            return;
        shared_->wanted = wanted;
    }
    shared_->wake.notify_all();
}

void RouterPortMapper::setTiming(const Timing& timing)
{
    const std::lock_guard lock(shared_->mutex);
    shared_->timing = timing;
}

void RouterPortMapper::networkChanged()
{
    {
        const std::lock_guard lock(shared_->mutex);
        ++shared_->networkEvents;
    }
    shared_->wake.notify_all();
}

void RouterPortMapper::resumed()
{
    {
        const std::lock_guard lock(shared_->mutex);
        ++shared_->resumeEvents;
    }
    shared_->wake.notify_all();
}

void RouterPortMapper::finish(std::chrono::milliseconds bound)
{
    if (finished_)
        return;
    finished_ = true;
    watcher_.reset();
    const Clock::time_point deadline = Clock::now() + bound;
    std::unique_lock lock(shared_->mutex);
    shared_->quit = true;
    shared_->quitBy = deadline;
    shared_->owner = nullptr;
    shared_->wake.notify_all();
    // An idle thread gives its mapping back at once; one still waiting on a router (a UPnP
    // call that drips, a request on its way) gets its request given back from here.
    shared_->done.wait_until(lock, Clock::now() + bound / 2, [this] { return shared_->running == 0; });
    for (std::size_t family = 0; family < familyCount; ++family) {
        if (shared_->ended[family] || !shared_->current[family])
            continue;
        const MappingRecord record = *shared_->current[family];
        lock.unlock();
        const bool gone = shared_->environment.giveBack(record, deadline);
        lock.lock();
        if (gone && shared_->current[family] == record)
            shared_->current[family].reset();
    }
    const bool done = shared_->done.wait_until(lock, deadline, [this] { return shared_->running == 0; });
    lock.unlock();
    for (std::thread& worker : workers_) {
        if (done)
            worker.join();
        else
            worker.detach(); // still waiting on a router: it ends on its own, holding only the shared state
    }
}

QString RouterPortMapper::statusLine(std::size_t family) const
{
    QString line = statuses_[family].Text();
    if (isFailure(statuses_[family].state) && retryAt_[family])
        line += QStringLiteral("; asking again at ") + retryAt_[family]->toString(QStringLiteral("HH:mm"));
    return line;
}

QStringList RouterPortMapper::statusLines() const
{
    QStringList lines;
    const RouterStatus& v4 = statuses_[0];
    const RouterStatus& v6 = statuses_[1];
    if (v4.state != RouterStatus::State::None)
        lines << statusLine(0);
    // IPv6 adds a line only when it says something IPv4's line does not: beside IPv4's
    // answer, neither that it is still asking nor that nothing answered it.
    const bool v6Silent = v6.state == RouterStatus::State::None ||
                          (v4.state != RouterStatus::State::None &&
                           (v6.state == RouterStatus::State::NoRouter || v6.state == RouterStatus::State::Asking));
    if (!v6Silent && !lines.contains(statusLine(1)))
        lines << statusLine(1);
    return lines;
}

std::array<std::string, 2> RouterPortMapper::holders() const
{
    return holders_;
}

std::vector<MappingRecord> RouterPortMapper::leftover() const
{
    const std::lock_guard lock(shared_->mutex);
    std::vector<MappingRecord> records;
    for (std::size_t family = 0; family < familyCount; ++family) {
        if (shared_->current[family])
            records.push_back(*shared_->current[family]);
        if (shared_->earlier[family] && shared_->earlier[family] != shared_->current[family])
            records.push_back(*shared_->earlier[family]);
    }
    return records;
}

void RouterPortMapper::deliver(std::size_t family, const RouterStatus& status, const std::string& holder,
                               const std::optional<QDateTime>& retryAt)
{
    if (statuses_[family] == status && holders_[family] == holder && retryAt_[family] == retryAt)
        return;
    statuses_[family] = status;
    holders_[family] = holder;
    retryAt_[family] = retryAt;
    if (OnStatusChanged)
        OnStatusChanged();
}
