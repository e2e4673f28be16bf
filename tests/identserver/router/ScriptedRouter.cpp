// ScriptedRouter: each protocol plays its script and writes to the shared log.
#include "tests/identserver/router/ScriptedRouter.h"

#include <sys/socket.h>

#include <thread>

// Holds no script of its own, only the shared log, a family and an index. Each call looks its
// script up again, so scripts replaced through SetIpv4 or SetIpv6 reach protocols made earlier.
// The replacement must still have an entry at this index.
class ScriptedProtocol : public RouterProtocol
{
public:
    ScriptedProtocol(std::shared_ptr<ScriptedRouter::Log> log, int family, std::size_t index)
        : log_(std::move(log)), family_(family), index_(index)
    {
    }
    std::string Name() const override
    {
        const std::lock_guard lock(log_->mutex);
        return script().name;
    }
    MappingAnswer Map(std::chrono::seconds /*lifetime*/, MappingDeadline /*deadline*/) override
    {
        // note() locks the log's mutex itself. std::mutex is not recursive, so it must be called
        // before the lock below is taken, never inside it.
        note("map");
        std::chrono::milliseconds delay{0};
        bool records = false;
        std::string name;
        {
            // Copies out what the next steps need, so that neither mayRequest nor the sleep runs
            // with the log locked.
            const std::lock_guard lock(log_->mutex);
            delay = script().delay;
            records = script().records;
            name = script().name;
        }
        // A withheld request returns a default answer without sleeping or using up a scripted one:
        // the next Map still finds the same answer in front.
        if (records && !mayRequest(MappingRecord{name, family_, "scripted", {}, {}, 0, {}, 0})) {
            note("withheld");
            return {};
        }
        // Sleeping unlocked lets other protocols log and answer meanwhile, so delays can overlap
        // between threads.
        std::this_thread::sleep_for(delay);
        const std::lock_guard lock(log_->mutex);
        // The script is fetched afresh, since it may have been replaced during the sleep. Answers
        // A, B give A, B, B, B: the front is removed only while another follows it. An empty list
        // gives a default answer.
        std::deque<MappingAnswer>& answers = script().answers;
        MappingAnswer answer = answers.empty() ? MappingAnswer{} : answers.front();
        if (answers.size() > 1)
            answers.pop_front();
        return answer;
    }
    void Unmap(MappingDeadline /*deadline*/) override { note("unmap"); }

private:
    // The reference points into a vector of the shared log, so the caller must hold the mutex for
    // as long as it uses it.
    ScriptedRouter::Script& script() const { return (family_ == AF_INET ? log_->ipv4 : log_->ipv6)[index_]; }
    void note(const char* what)
    {
        const std::lock_guard lock(log_->mutex);
        log_->calls.push_back(script().name + ' ' + what);
    }
    std::shared_ptr<ScriptedRouter::Log> log_;
    int family_;
    std::size_t index_;
};

void ScriptedRouter::SetIpv4(std::vector<Script> scripts)
{
    const std::lock_guard lock(log_->mutex);
    log_->ipv4 = std::move(scripts);
}

void ScriptedRouter::SetIpv6(std::vector<Script> scripts)
{
    const std::lock_guard lock(log_->mutex);
    log_->ipv6 = std::move(scripts);
}

RouterPortMapper::ProtocolMaker ScriptedRouter::Maker()
{
    // The lambda holds the log by shared_ptr, so it and the protocols it makes remain usable after
    // the ScriptedRouter is gone. The number of protocols is fixed when it is called, one for each
    // script set at that moment.
    return [log = log_](int family, std::uint16_t /*port*/) {
        const std::lock_guard lock(log->mutex);
        RouterPortMapper::Protocols protocols;
        const std::size_t count = (family == AF_INET ? log->ipv4 : log->ipv6).size();
        for (std::size_t index = 0; index < count; ++index)
            protocols.push_back(std::make_unique<ScriptedProtocol>(log, family, index));
        return protocols;
    };
}

RouterPortMapper::Environment ScriptedRouter::Environment(bool answered)
{
    RouterPortMapper::Environment environment;
    environment.network = [log = log_](int /*family*/) {
        const std::lock_guard lock(log->mutex);
        return log->network;
    };
    // Give-backs go into the same list as "map" and "unmap", so a test can check their order
    // against each other.
    environment.giveBack = [log = log_, answered](const MappingRecord& record, MappingDeadline /*deadline*/) {
        const std::lock_guard lock(log->mutex);
        log->calls.push_back(record.protocol + " give back " + record.gateway);
        return answered;
    };
    environment.watch = false;
    return environment;
}

void ScriptedRouter::SetNetwork(const std::string& network)
{
    const std::lock_guard lock(log_->mutex);
    log_->network = network;
}

std::vector<std::string> ScriptedRouter::Calls() const
{
    const std::lock_guard lock(log_->mutex);
    return log_->calls;
}

MappingAnswer ScriptedRouter::Granted(const std::string& address, std::chrono::seconds lifetime)
{
    return MappingAnswer{MappingAnswer::Kind::Granted, address, {}, lifetime, 0, false};
}

MappingAnswer ScriptedRouter::Refused(const std::string& reason)
{
    return MappingAnswer{MappingAnswer::Kind::Refused, {}, reason, {}, 0, false};
}

MappingAnswer ScriptedRouter::Of(MappingAnswer::Kind kind)
{
    return MappingAnswer{kind, {}, {}, {}, 0, false};
}

MappingAnswer ScriptedRouter::Judged(MappingAnswer::Kind kind, const std::string& address, std::uint16_t port)
{
    return MappingAnswer{kind, address, {}, {}, port, false};
}
