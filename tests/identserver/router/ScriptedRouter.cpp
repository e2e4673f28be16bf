// ScriptedRouter: each protocol plays its script and writes to the shared log.
#include "tests/identserver/router/ScriptedRouter.h"

#include <sys/socket.h>

#include <thread>

class ScriptedProtocol : public RouterProtocol
{
public:
    ScriptedProtocol(std::shared_ptr<ScriptedRouter::Log> log, ScriptedRouter::Script script)
        : log_(std::move(log)), script_(std::move(script))
    {
    }
    std::string Name() const override { return script_.name; }
    MappingAnswer Map(std::chrono::seconds /*lifetime*/, MappingDeadline /*deadline*/) override
    {
        note("map");
        std::this_thread::sleep_for(script_.delay);
        MappingAnswer answer = script_.answers.empty() ? MappingAnswer{} : script_.answers.front();
        if (script_.answers.size() > 1)
            script_.answers.pop_front();
        return answer;
    }
    void Unmap(MappingDeadline /*deadline*/) override { note("unmap"); }

private:
    void note(const char* what)
    {
        const std::lock_guard lock(log_->mutex);
        log_->calls.push_back(script_.name + ' ' + what);
    }
    std::shared_ptr<ScriptedRouter::Log> log_;
    ScriptedRouter::Script script_;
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
    return [log = log_](int family, std::uint16_t /*port*/) {
        const std::lock_guard lock(log->mutex);
        RouterPortMapper::Protocols protocols;
        for (const Script& script : family == AF_INET ? log->ipv4 : log->ipv6)
            protocols.push_back(std::make_unique<ScriptedProtocol>(log, script));
        return protocols;
    };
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
