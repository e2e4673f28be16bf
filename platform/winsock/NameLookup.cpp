// Lookups in the system's databases; host names are resolved off the window thread, on the program's lookup pool.
#include "platform/winsock/NameLookup.h"

#include "platform/winsock/LookupPool.h"
#include "platform/winsock/SocketAddress.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>

namespace {

// What the window thread and a lookup's worker share. The worker signals the event
// descriptor when it is done, which wakes the waiting thread.
struct LookupState
{
    LookupState() : doneSignal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~LookupState()
    {
        if (doneSignal >= 0)
            ::close(doneSignal);
    }
    LookupState(const LookupState&) = delete;
    LookupState& operator=(const LookupState&) = delete;

    void finish(std::optional<HostAddresses> found)
    {
        {
            const std::lock_guard lock(mutex);
            result = std::move(found);
            done = true;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(doneSignal, &one, sizeof one);
    }

    bool finished()
    {
        const std::lock_guard lock(mutex);
        return done;
    }

    std::mutex mutex;
    bool done = false;
    std::optional<HostAddresses> result;
    const int doneSignal;
};

} // namespace

NameLookup::NameLookup(DispatchingWait& wait) : wait_(wait) {}

std::optional<SERVENT> NameLookup::service(const std::string& name, const std::string& proto, int& error) const
{
    servent entry{};
    servent* result = nullptr;
    std::array<char, 4096> buffer{};
    const int failure =
        name.empty() ? 0
                     : ::getservbyname_r(name.c_str(), proto.c_str(), &entry, buffer.data(), buffer.size(), &result);
    if (failure == EMFILE || failure == ENFILE) {
        error = WSAEMFILE; // the database could not be opened: not the same as no such service
        return std::nullopt;
    }
    if (failure != 0 || result == nullptr) {
        error = WSANO_DATA;
        return std::nullopt;
    }
    return SERVENT{static_cast<std::uint16_t>(entry.s_port)};
}

std::optional<PROTOENT> NameLookup::protocol(const std::string& name, int& error) const
{
    protoent entry{};
    protoent* result = nullptr;
    std::array<char, 4096> buffer{};
    if (::getprotobyname_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
        error = WSANO_DATA;
        return std::nullopt;
    }
    return PROTOENT{entry.p_proto};
}

std::optional<HOSTENT> NameLookup::host(const std::string& name, int& error) const
{
    const std::optional<HostAddresses> found = resolve(name, error);
    if (!found)
        return std::nullopt;
    HOSTENT entry;
    for (const SOCKADDR_STORAGE& address : found->addresses) {
        if (address.ss_family == AF_INET_WS)
            entry.h_addr_list.push_back(ipv4Of(address).sin_addr);
    }
    if (entry.h_addr_list.empty()) {
        error = WSANO_DATA; // the name has addresses, none of them IPv4
        return std::nullopt;
    }
    return entry;
}

int NameLookup::addresses(const std::string& name, const ADDRINFO& hints, std::vector<ADDRINFO>& result) const
{
    result.clear();
    int error = 0;
    std::vector<SOCKADDR_STORAGE> found;
    if ((hints.ai_flags & AI_NUMERICHOST_WS) != 0) {
        if (const auto address = numericAddress(name))
            found.push_back(*address);
        else
            error = WSAHOST_NOT_FOUND;
    } else if (const auto host = resolve(name, error)) {
        found = host->addresses;
    }
    for (const SOCKADDR_STORAGE& address : found) {
        if (hints.ai_family == AF_UNSPEC_WS || hints.ai_family == address.ss_family)
            result.push_back(ADDRINFO{0, address.ss_family, address});
    }
    if (error == 0 && result.empty())
        error = WSANO_DATA;
    return error;
}

std::optional<HostAddresses> NameLookup::resolve(const std::string& name, int& error) const
{
    auto state = std::make_shared<LookupState>();
    if (state->doneSignal < 0) {
        error = WSAENOBUFS;
        return std::nullopt;
    }
    // With every thread busy the lookup waits in the pool's queue, as cancellable as a running one.
    LookupPool& pool = LookupPool::program();
    const LookupPool::Ticket ticket = pool.submit([state, lookup = hostLookup_, name] { state->finish(lookup(name)); });
    if (!ticket) {
        error = WSAENOBUFS;
        return std::nullopt;
    }
    const QSocketNotifier doneNotifier(state->doneSignal, QSocketNotifier::Read);
    QObject::connect(&doneNotifier, &QSocketNotifier::activated, [this] { wait_.wake(); });
    if (!wait_.run([&] { return state->finished(); })) {
        pool.withdraw(ticket); // a running lookup finishes on its own and its answer is dropped
        error = WSAEINTR;
        return std::nullopt;
    }
    const std::lock_guard lock(state->mutex);
    if (!state->result) {
        error = WSAHOST_NOT_FOUND;
        return std::nullopt;
    }
    return state->result;
}

std::uint32_t NameLookup::dottedAddress(const std::string& text)
{
    return ::inet_addr(text.c_str());
}
