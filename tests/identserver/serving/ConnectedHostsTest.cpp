// ConnectedHosts against real sockets on the loopback of a private network namespace: which connections count.
#include "identserver/serving/ConnectedHosts.h"

#include "tests/support/ChildTestEnd.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/UnprivilegedScope.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// A descriptor closed with its scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

sockaddr_storage addressOf(const std::string& text, std::uint16_t port)
{
    sockaddr_storage address{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
    }
    return address;
}

socklen_t lengthOf(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

std::uint16_t localPortOf(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                              : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// A listening socket at `address` (port 0: a free one).
Descriptor listenAt(const std::string& address, std::uint16_t port = 0)
{
    const sockaddr_storage at = addressOf(address, port);
    Descriptor fd(::socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), lengthOf(at)), 0) << address;
    EXPECT_EQ(::listen(fd.get(), 8), 0);
    return fd;
}

// A connected socket: `family`'s socket, bound to `source` when given, connected to target:port.
Descriptor connectTo(int family, const std::string& target, std::uint16_t port, const char* source = nullptr)
{
    Descriptor fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (source != nullptr) {
        const sockaddr_storage from = addressOf(source, 0);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), lengthOf(from)), 0) << source;
    }
    const sockaddr_storage to = addressOf(target, port);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), lengthOf(to)), 0) << target;
    return fd;
}

// Waits (at most 5 s) until the peer's end has arrived on `fd`.
void awaitEnd(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    char byte = 0;
    for (int tries = 0; tries < 50 && ::poll(&entry, 1, 100) >= 0; ++tries) {
        if ((entry.revents & POLLIN) != 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0)
            return;
    }
    ADD_FAILURE() << "the peer's end did not arrive";
}

// The world one case builds: the "ident" listener on 127.0.0.1 (its port does not count), the
// hosts 127.0.0.2 (a server this user may be connected to) and 127.0.0.3 (a stranger), ::1, and
// the sockets the case keeps open while it asks.
struct Lab
{
    Descriptor ident = listenAt("127.0.0.1");
    std::uint16_t identPort = localPortOf(ident.get());
    Descriptor server = listenAt("127.0.0.2");
    std::uint16_t serverPort = localPortOf(server.get());
    std::vector<Descriptor> kept;

    // A connection of this user to `target`:`port` over `family`, both its ends kept open.
    void connectUser(int family, const std::string& target, std::uint16_t port, const Descriptor& listener)
    {
        kept.push_back(connectTo(family, target, port));
        kept.emplace_back(::accept(listener.get(), nullptr, nullptr));
    }
};

struct RuleCase
{
    const char* name;
    bool counts;                                    // the answer expected
    std::function<bool(Lab&, ConnectedHosts&)> ask; // builds the sockets, then asks
};

// Shown by its name in the test's messages.
[[maybe_unused]] void PrintTo(const RuleCase& rule, std::ostream* out)
{
    *out << rule.name;
}

void runCase(const RuleCase& rule)
{
    ConnectedHosts hosts;
    ASSERT_TRUE(hosts.available()) << "the kernel answers socket diagnostics here";
    Lab lab;
    EXPECT_EQ(rule.ask(lab, hosts), rule.counts) << rule.name;
}

const std::vector<RuleCase>& ruleCases()
{
    static const std::vector<RuleCase> cases{
        {"IPv4Connection", true,
         [](Lab& lab, ConnectedHosts& hosts) {
             lab.connectUser(AF_INET, "127.0.0.2", lab.serverPort, lab.server);
             return hosts.connectedTo("127.0.0.2", lab.identPort);
         }},
        {"IPv4Stranger", false,
         [](Lab& lab, ConnectedHosts& hosts) {
             lab.connectUser(AF_INET, "127.0.0.2", lab.serverPort, lab.server);
             return hosts.connectedTo("127.0.0.3", lab.identPort);
         }},
        {"IPv6Connection", true,
         [](Lab& lab, ConnectedHosts& hosts) {
             Descriptor server6 = listenAt("::1");
             lab.connectUser(AF_INET6, "::1", localPortOf(server6.get()), server6);
             return hosts.connectedTo("::1", lab.identPort);
         }},
        {"IPv6Stranger", false,
         [](Lab& lab, ConnectedHosts& hosts) {
             lab.connectUser(AF_INET, "127.0.0.2", lab.serverPort, lab.server);
             return hosts.connectedTo("::1", lab.identPort);
         }},
        // An IPv6 socket to an IPv4 host (its IPv4-mapped address), asked about as plain IPv4.
        {"MappedConnectionAskedAsIPv4", true,
         [](Lab& lab, ConnectedHosts& hosts) {
             lab.connectUser(AF_INET6, "::ffff:127.0.0.2", lab.serverPort, lab.server);
             return hosts.connectedTo("127.0.0.2", lab.identPort);
         }},
        // An IPv4 socket, asked about as the IPv4-mapped address.
        {"IPv4ConnectionAskedAsMapped", true,
         [](Lab& lab, ConnectedHosts& hosts) {
             lab.connectUser(AF_INET, "127.0.0.2", lab.serverPort, lab.server);
             return hosts.connectedTo("::ffff:127.0.0.2", lab.identPort);
         }},
        {"AnotherUsersConnection", false,
         [](Lab& lab, ConnectedHosts& hosts) {
             Descriptor theirs;
             {
                 const UnprivilegedScope nobody; // the socket is the user's who made it
                 EXPECT_TRUE(nobody.permissionsApply());
                 theirs = Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
             }
             const sockaddr_storage to = addressOf("127.0.0.2", lab.serverPort);
             EXPECT_EQ(::connect(theirs.get(), reinterpret_cast<const sockaddr*>(&to), lengthOf(to)), 0);
             lab.kept.push_back(std::move(theirs));
             lab.kept.emplace_back(::accept(lab.server.get(), nullptr, nullptr));
             return hosts.connectedTo("127.0.0.2", lab.identPort);
         }},
        // This user's connection closed by this side: it waits in TIME_WAIT (which the kernel shows as root's).
        {"ClosedConnectionInTimeWait", false,
         [](Lab& lab, ConnectedHosts& hosts) {
             Descriptor ours = connectTo(AF_INET, "127.0.0.2", lab.serverPort);
             Descriptor theirs(::accept(lab.server.get(), nullptr, nullptr));
             ::shutdown(ours.get(), SHUT_WR);
             awaitEnd(theirs.get());
             theirs.reset();
             awaitEnd(ours.get()); // both ends have closed: ours is in TIME_WAIT now
             return hosts.connectedTo("127.0.0.2", lab.identPort);
         }},
        // The host has closed its end; this user's socket waits to be closed (CLOSE_WAIT).
        {"ConnectionClosedByTheHost", false,
         [](Lab& lab, ConnectedHosts& hosts) {
             Descriptor ours = connectTo(AF_INET, "127.0.0.2", lab.serverPort);
             Descriptor theirs(::accept(lab.server.get(), nullptr, nullptr));
             theirs.reset();
             awaitEnd(ours.get());
             lab.kept.push_back(std::move(ours));
             return hosts.connectedTo("127.0.0.2", lab.identPort);
         }},
        // The asker's ident connection to us: on loopback both of its ends are here.
        {"TheIdentConnectionItself", false,
         [](Lab& lab, ConnectedHosts& hosts) {
             lab.kept.push_back(connectTo(AF_INET, "127.0.0.1", lab.identPort, "127.0.0.2"));
             lab.kept.emplace_back(::accept(lab.ident.get(), nullptr, nullptr));
             return hosts.connectedTo("127.0.0.2", lab.identPort);
         }},
        // This user's connection to the asker's port that is our listening port.
        {"ConnectionOnTheListeningPort", false,
         [](Lab& lab, ConnectedHosts& hosts) {
             Descriptor listener = listenAt("127.0.0.2", lab.identPort);
             lab.connectUser(AF_INET, "127.0.0.2", lab.identPort, listener);
             return hosts.connectedTo("127.0.0.2", lab.identPort);
         }},
        // The pair the asker names: found at once when it is this user's connection...
        {"NamedConnection", true,
         [](Lab& lab, ConnectedHosts& hosts) {
             lab.connectUser(AF_INET, "127.0.0.2", lab.serverPort, lab.server);
             const ConnectedHosts::Named named{"127.0.0.1", localPortOf(lab.kept[0].get()), lab.serverPort};
             return hosts.connectedTo("127.0.0.2", lab.identPort, named);
         }},
        // ...also when it is an IPv6 socket at the host's IPv4-mapped address...
        {"NamedMappedConnection", true,
         [](Lab& lab, ConnectedHosts& hosts) {
             lab.connectUser(AF_INET6, "::ffff:127.0.0.2", lab.serverPort, lab.server);
             const ConnectedHosts::Named named{"127.0.0.1", localPortOf(lab.kept[0].get()), lab.serverPort};
             return hosts.connectedTo("127.0.0.2", lab.identPort, named);
         }},
        // ...a pair a NAT translated names nothing here: the address still counts...
        {"TranslatedPairOfAConnection", true,
         [](Lab& lab, ConnectedHosts& hosts) {
             lab.connectUser(AF_INET, "127.0.0.2", lab.serverPort, lab.server);
             const ConnectedHosts::Named named{"127.0.0.1", 40000, lab.serverPort};
             return hosts.connectedTo("127.0.0.2", lab.identPort, named);
         }},
        // ...and a pair that names another user's connection does not.
        {"NamedConnectionOfAnotherUser", false,
         [](Lab& lab, ConnectedHosts& hosts) {
             Descriptor theirs;
             {
                 const UnprivilegedScope nobody;
                 theirs = Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
             }
             const sockaddr_storage to = addressOf("127.0.0.2", lab.serverPort);
             EXPECT_EQ(::connect(theirs.get(), reinterpret_cast<const sockaddr*>(&to), lengthOf(to)), 0);
             const ConnectedHosts::Named named{"127.0.0.1", localPortOf(theirs.get()), lab.serverPort};
             lab.kept.push_back(std::move(theirs));
             lab.kept.emplace_back(::accept(lab.server.get(), nullptr, nullptr));
             return hosts.connectedTo("127.0.0.2", lab.identPort, named);
         }},
        // A pair that names the host's listening socket (the kernel's exact look finds listeners too).
        {"NamedListeningSocket", false,
         [](Lab& lab, ConnectedHosts& hosts) {
             const ConnectedHosts::Named named{"127.0.0.2", lab.serverPort, 40000};
             return hosts.connectedTo("127.0.0.1", lab.identPort, named);
         }},
    };
    return cases;
}

class ConnectedHostsRule : public ::testing::TestWithParam<RuleCase>
{
};

// Each case in a network namespace of its own, so that nothing else on the machine is connected.
TEST_P(ConnectedHostsRule, Case)
{
    if (::geteuid() != 0 || !privateNetworkAvailable())
        GTEST_SKIP() << "needs root and a private network namespace";
    EXPECT_EXIT(runAndEnd(enterPrivateNetwork(), "could not enter a private network", [this] { runCase(GetParam()); }),
                ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Rule, ConnectedHostsRule, ::testing::ValuesIn(ruleCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& param) { return std::string(param.param.name); });

} // namespace
