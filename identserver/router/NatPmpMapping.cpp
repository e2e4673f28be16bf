// NatPmpMapping: libnatpmp's requests, each answer awaited with select() up to a deadline.
#include "identserver/router/NatPmpMapping.h"

#include <arpa/inet.h>
#include <natpmp.h>
#include <sys/select.h>

#include <algorithm>

namespace {

// A libnatpmp session toward the default gateway, closed when it goes.
class Session
{
public:
    Session() { open_ = initnatpmp(&natpmp_, 0, 0) >= 0; }
    ~Session()
    {
        if (open_)
            closenatpmp(&natpmp_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Open() const { return open_; }
    natpmp_t* get() { return &natpmp_; }

    // Waits for the answer to the request just sent, letting libnatpmp resend on its own
    // schedule; 0 with the answer, else libnatpmp's error (NATPMP_TRYAGAIN past the deadline).
    int Await(natpmpresp_t& response, MappingDeadline deadline)
    {
        for (;;) {
            const int result = readnatpmpresponseorretry(&natpmp_, &response);
            if (result != NATPMP_TRYAGAIN)
                return result;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return NATPMP_TRYAGAIN;
            timeval timeout{};
            getnatpmprequesttimeout(&natpmp_, &timeout);
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
            const auto asked = std::chrono::seconds(timeout.tv_sec) + std::chrono::microseconds(timeout.tv_usec);
            const auto wait = std::clamp(std::chrono::microseconds(asked), std::chrono::microseconds(0), left);
            timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000);
            timeout.tv_usec = static_cast<suseconds_t>(wait.count() % 1000000);
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(natpmp_.s, &readable);
            ::select(natpmp_.s + 1, &readable, nullptr, nullptr, &timeout);
        }
    }

private:
    natpmp_t natpmp_{};
    bool open_ = false;
};

// The answer for a failed exchange: the router's own refusals, else no answer.
MappingAnswer failedAnswer(int error)
{
    MappingAnswer answer;
    const char* reason = nullptr;
    switch (error) {
    case NATPMP_ERR_NOTAUTHORIZED:
        reason = "not authorized";
        break;
    case NATPMP_ERR_NETWORKFAILURE:
        reason = "it has no outside connection";
        break;
    case NATPMP_ERR_OUTOFRESOURCES:
        reason = "out of resources";
        break;
    default:
        return answer; // timed out, port closed, unsupported version or opcode: not a NAT-PMP router
    }
    answer.kind = MappingAnswer::Kind::Refused;
    answer.reason = reason;
    return answer;
}

} // namespace

MappingAnswer NatPmpMapping::Map(std::chrono::seconds lifetime, MappingDeadline deadline)
{
    Session session;
    if (!session.Open())
        return {};
    natpmpresp_t response{};
    if (sendpublicaddressrequest(session.get()) < 0)
        return {};
    if (const int result = session.Await(response, deadline); result != 0)
        return failedAnswer(result);
    char outside[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &response.pnu.publicaddress.addr, outside, sizeof outside);

    if (sendnewportmappingrequest(session.get(), NATPMP_PROTOCOL_TCP, internalPort_, IdentOutsidePort,
                                  static_cast<std::uint32_t>(lifetime.count())) < 0)
        return {};
    if (const int result = session.Await(response, deadline); result != 0)
        return failedAnswer(result);
    granted_ = true;
    MappingAnswer answer;
    if (response.pnu.newportmapping.mappedpublicport != IdentOutsidePort) {
        // Another computer holds 113: a mapping on another port is of no use to ident.
        Unmap(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        answer.kind = MappingAnswer::Kind::HeldElsewhere;
        return answer;
    }
    answer.kind = MappingAnswer::Kind::Granted;
    answer.outsideAddress = outside;
    answer.lifetime = std::chrono::seconds(response.pnu.newportmapping.lifetime);
    return answer;
}

void NatPmpMapping::Unmap(MappingDeadline deadline)
{
    if (!granted_)
        return;
    granted_ = false;
    Session session;
    // A lifetime of 0 removes the mapping of this internal port (the outside port is ignored).
    if (!session.Open() || sendnewportmappingrequest(session.get(), NATPMP_PROTOCOL_TCP, internalPort_, 0, 0) < 0)
        return;
    natpmpresp_t response{};
    session.Await(response, deadline);
}
