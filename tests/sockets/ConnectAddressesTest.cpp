// Connecting to hosts of either family: address text, names with several addresses raced in turn,
// and the bounded pool of host-lookup threads.
#include "platform/winsock/PosixWinSock.h"
#include "platform/winsock/SocketAddress.h"
#include "sockets/Sockets.h"
#include "tests/sockets/Report.h"
#include "tests/support/ChildTestEnd.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/ScriptedResolver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int waitMs = 5000;

// A POSIX socket on a port of 127.0.0.1 or ::1 that answers connections, refuses them (bound,
// not listening), or stays silent: its queue is filled, so the system drops every further
// connection request without an answer, as a host that never answers.
class Listener
{
public:
    enum class Mode { Answering, Refusing, Silent };

    Listener(const char* address, std::uint16_t port, Mode mode = Mode::Answering)
    {
        sockaddr_storage record{};
        const socklen_t length = fill(address, port, record);
        fd_ = ::socket(record.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&record), length) != 0 ||
            (mode != Mode::Refusing && ::listen(fd_, mode == Mode::Silent ? 0 : 16) != 0))
            return;
        const bool silent = mode == Mode::Silent;
        socklen_t bound = sizeof record;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&record), &bound);
        port_ = ntohs(reinterpret_cast<const sockaddr_in*>(&record)->sin_port);
        if (silent) {
            // One connection fills a queue of 0; it is never accepted.
            filler_ = ::socket(record.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(filler_, reinterpret_cast<const sockaddr*>(&record), length) != 0)
                port_ = 0;
        }
    }
    ~Listener()
    {
        for (const int fd : {filler_, fd_, accepted_})
            if (fd >= 0)
                ::close(fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return port_; }
    // Takes a waiting connection; true once one was taken.
    bool acceptedOne()
    {
        if (accepted_ < 0)
            accepted_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return accepted_ >= 0;
    }

private:
    static socklen_t fill(const char* address, std::uint16_t port, sockaddr_storage& record)
    {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&record);
        if (::inet_pton(AF_INET, address, &ipv4->sin_addr) == 1) {
            ipv4->sin_family = AF_INET;
            ipv4->sin_port = htons(port);
            return sizeof *ipv4;
        }
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&record);
        ::inet_pton(AF_INET6, address, &ipv6->sin6_addr);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        return sizeof *ipv6;
    }

    int fd_ = -1;
    int filler_ = -1;
    int accepted_ = -1;
    std::uint16_t port_ = 0;
};

// Two listeners on one port, at two addresses. The port is the system's choice for the first,
// and another test may hold it at the second address, so a few ports are tried; port() is 0
// when none worked.
class SamePortListeners
{
public:
    SamePortListeners(const char* first, Listener::Mode firstMode, const char* second, Listener::Mode secondMode)
    {
        for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
            second_.reset(); // the ports of a failed attempt are given back first
            first_ = std::make_unique<Listener>(first, 0, firstMode);
            if (first_->port() == 0)
                continue;
            second_ = std::make_unique<Listener>(second, first_->port(), secondMode);
            if (second_->port() == first_->port())
                port_ = first_->port();
        }
    }
    std::uint16_t port() const { return port_; }
    Listener& first() { return *first_; }
    Listener& second() { return *second_; }

private:
    std::unique_ptr<Listener> first_;
    std::unique_ptr<Listener> second_;
    std::uint16_t port_ = 0;
};

SOCKADDR_STORAGE address(const char* text)
{
    return numericAddress(text).value();
}

int openDescriptors()
{
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

int threads()
{
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

class ConnectAddresses : public ::testing::Test
{
protected:
    ConnectAddresses()
    {
        sockets.OnErrorOccurred = [this](TSockets*, SOCKET socket, int error, const std::string& msg) {
            reports.push_back({socket, error, msg});
        };
        sockets.OnSessionConnected = [this](TSockets*, SOCKET socket) { connected.push_back(socket); };
    }
    ~ConnectAddresses() override { winsock.setHostLookup(systemHostLookup); }

    // Names resolve to `answers` (no entry: not found); the names asked are recorded.
    void resolveTo(std::optional<HostAddresses> answers)
    {
        hosts.answerEveryName(std::move(answers));
        winsock.setHostLookup(hosts.lookup());
    }

    void connectTo(const std::string& host, std::uint16_t port)
    {
        sockets.IPAddr = host;
        sockets.Port = std::to_string(port);
        sockets.SConnect();
    }

    static bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, waitMs); }

    PosixWinSock winsock;
    TSockets sockets{nullptr, winsock};
    std::vector<Report> reports;
    std::vector<SOCKET> connected;
    ScriptedResolver hosts;
};

TEST_F(ConnectAddresses, HostTextsOfEitherFamilyReachTheirPeerInBothModes)
{
    struct Case
    {
        const char* host;
        std::optional<HostAddresses> resolved; // what a name resolves to
        bool listen4, listen6;                 // which loopback address has a peer on the port
        const char* reached;                   // the peer's address, or none when refused
        std::size_t lookups;
    };
    const HostAddresses both{"both", {address("127.0.0.1"), address("::1")}};
    const Case cases[] = {
        {"127.0.0.1", std::nullopt, true, false, "127.0.0.1", 0},
        {"::1", std::nullopt, false, true, "::1", 0},
        {"[::1]", std::nullopt, false, true, "::1", 0},
        {"six.test", HostAddresses{"six", {address("::1")}}, false, true, "::1", 1},
        {"both.test", both, false, true, "::1", 1}, // IPv4 refuses: the next address is tried
        {"both.test", both, true, true, "127.0.0.1", 1},
        {"both.test", both, false, false, nullptr, 1}, // both refuse: the last failure is the outcome
    };
    for (const bool nonBlocking : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.host) + (nonBlocking ? " non-blocking" : " blocking") + " v4 " +
                         std::to_string(c.listen4) + " v6 " + std::to_string(c.listen6));
            using enum Listener::Mode;
            SamePortListeners peers("::1", c.listen6 ? Answering : Refusing, "127.0.0.1",
                                    c.listen4 ? Answering : Refusing);
            ASSERT_NE(peers.port(), 0);
            const std::uint16_t port = peers.port();
            resolveTo(c.resolved);
            const std::size_t asked = hosts.lookedUp().size();
            reports.clear();
            connected.clear();
            sockets.SetNonBlocking(nonBlocking);
            connectTo(c.host, port);
            EXPECT_EQ(hosts.lookedUp().size() - asked, c.lookups);
            if (c.reached == nullptr) {
                if (nonBlocking) {
                    ASSERT_TRUE(eventually([&] { return !reports.empty(); }));
                }
                EXPECT_EQ(reports.size(), 1u);
                EXPECT_EQ(reports.back().error, WSAECONNREFUSED);
                EXPECT_EQ(reports.back().socket, sockets.FSocket);
                EXPECT_TRUE(connected.empty());
            } else {
                if (nonBlocking) {
                    ASSERT_TRUE(eventually([&] { return !connected.empty(); }));
                }
                EXPECT_EQ(connected, nonBlocking ? std::vector<SOCKET>{sockets.FSocket} : std::vector<SOCKET>{});
                EXPECT_TRUE(reports.empty());
                EXPECT_EQ(addressText(sockets.FAddress), c.reached);
                Listener& peer = std::string(c.reached) == "::1" ? peers.first() : peers.second();
                ASSERT_TRUE(eventually([&] { return peer.acceptedOne(); }));
            }
            EXPECT_EQ(winsock.openSockets(), 1u) << "the other attempts are closed";
            sockets.Disconnect();
            EXPECT_EQ(winsock.openSockets(), 0u);
        }
    }
}

TEST_F(ConnectAddresses, AnAddressThatNeverAnswersHasTheNextStartBesideIt)
{
    using enum Listener::Mode;
    const SamePortListeners peers("127.0.0.1", Silent, "::1", Answering);
    ASSERT_NE(peers.port(), 0);
    resolveTo(HostAddresses{"slow-first", {address("127.0.0.1"), address("::1")}});
    sockets.Timeout = 30;
    QElapsedTimer clock;
    clock.start();
    connectTo("slow-first.test", peers.port());
    ASSERT_TRUE(eventually([&] { return !connected.empty(); }));
    EXPECT_LT(clock.elapsed(), 3000) << "the second address did not wait for the first to give up";
    EXPECT_EQ(connected, std::vector<SOCKET>{sockets.FSocket});
    EXPECT_EQ(addressText(sockets.FAddress), "::1");
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(winsock.openSockets(), 1u) << "the silent attempt is closed";
    QTest::qWait(300); // nothing more is heard of the losing attempt
    EXPECT_EQ(connected.size(), 1u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ConnectAddresses, CancelAndTimeoutEndAnAttemptOverSeveralAddressesAndLeaveNoSocket)
{
    using enum Listener::Mode;
    const SamePortListeners peers("127.0.0.1", Silent, "::1", Silent);
    ASSERT_NE(peers.port(), 0);
    resolveTo(HostAddresses{"silent", {address("127.0.0.1"), address("::1")}});
    connectTo("127.0.0.1", peers.port()); // the layer's own descriptors come with its first socket
    sockets.Disconnect();
    const int descriptors = openDescriptors();

    // Cancel while both addresses are being tried.
    connectTo("silent.test", peers.port());
    ASSERT_TRUE(eventually([&] { return winsock.openSockets() == 2u; })) << "the second starts beside the first";
    sockets.Disconnect();
    EXPECT_EQ(winsock.openSockets(), 0u);
    EXPECT_EQ(openDescriptors(), descriptors);
    QTest::qWait(300); // no further address starts, and nothing is reported
    EXPECT_EQ(winsock.openSockets(), 0u);
    EXPECT_TRUE(connected.empty());
    EXPECT_TRUE(reports.empty());

    // Blocking mode: Timeout ends the connect that waits, and no further address is tried.
    sockets.SetNonBlocking(false);
    sockets.Timeout = 1;
    connectTo("silent.test", peers.port());
    EXPECT_EQ(reports, (std::vector<Report>{{sockets.FSocket, WSAETIMEDOUT, "Blocking call timed out"},
                                            {sockets.FSocket, WSAEINTR, "Interrupted system call"}}));
    EXPECT_EQ(winsock.openSockets(), 1u) << "kept until Disconnect, as ever";
    sockets.Disconnect();
    EXPECT_EQ(winsock.openSockets(), 0u);
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(ConnectAddresses, LookupTimeoutOverANameOfBothFamiliesIsReportedAsEver)
{
    ScriptedResolver resolver;
    resolver.answerEveryName(HostAddresses{"hanging", {address("127.0.0.1"), address("::1")}});
    resolver.hangUntilReleased();
    winsock.setHostLookup(resolver.lookup());
    sockets.Timeout = 1;
    connectTo("hanging.test", 113);
    EXPECT_EQ(reports, (std::vector<Report>{{-1, WSAETIMEDOUT, "Blocking call timed out"},
                                            {-1, 0, "Invalid Host Address (not found)"}}));
    EXPECT_EQ(winsock.openSockets(), 0u);
}

TEST_F(ConnectAddresses, LookupsThatNeverReturnUseNoMoreThanTheFourLookupThreads)
{
    const int before = threads();
    {
        ScriptedResolver resolver;
        resolver.hangUntilReleased();
        winsock.setHostLookup(resolver.lookup());
        for (int round = 0; round < 20; ++round) {
            QTimer::singleShot(10, [this] { sockets.Disconnect(); });
            connectTo("never.test", 113);
        }
        EXPECT_LE(threads(), before + 4);

        // With every lookup thread hung, a lookup waits for one within its Timeout, and says so.
        reports.clear();
        sockets.Timeout = 1;
        connectTo("never.test", 113);
        EXPECT_EQ(reports, (std::vector<Report>{{-1, WSAETIMEDOUT, "Blocking call timed out"},
                                                {-1, 0, "Invalid Host Address (not found)"}}));
        EXPECT_LE(threads(), before + 4);
        EXPECT_EQ(winsock.openSockets(), 0u);
    } // released: the hung lookups end and their answers are dropped

    Listener peer("127.0.0.1", 0);
    resolveTo(HostAddresses{"later", {address("127.0.0.1")}});
    reports.clear();
    sockets.Timeout = 30;
    connectTo("later.test", peer.port());
    ASSERT_TRUE(eventually([&] { return !connected.empty(); }));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(addressText(sockets.FAddress), "127.0.0.1");
    EXPECT_TRUE(eventually([&] { return threads() <= before; })) << "idle lookup threads end";
}

// In a death-test child: a hosts file of the test's own over /etc/hosts, in a private mount and network
// namespace; false when they cannot be made.
bool enterPrivateHostsFile(const std::string& lines)
{
    char path[] = "/tmp/ident-hosts-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
        return false;
    ::close(fd);
    const bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         ::mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path); // the mount keeps the file while the child lives
    return mounted && enterPrivateNetwork();
}

// The system's resolver over a hosts file: a name with only an IPv6 address, and a name of both
// families whose IPv4 address refuses.
void connectThroughTheHostsFile()
{
    using enum Listener::Mode;
    const SamePortListeners peers("::1", Answering, "127.0.0.1", Refusing);
    ASSERT_NE(peers.port(), 0);
    PosixWinSock winsock;
    TSockets sockets{nullptr, winsock};
    std::vector<std::string> reports;
    std::vector<SOCKET> connected;
    sockets.OnErrorOccurred = [&](TSockets*, SOCKET, int, const std::string& msg) { reports.push_back(msg); };
    sockets.OnSessionConnected = [&](TSockets*, SOCKET socket) { connected.push_back(socket); };
    sockets.Port = std::to_string(peers.port());
    for (const char* name : {"six.hosts.test", "both.hosts.test"}) {
        SCOPED_TRACE(name);
        connected.clear();
        sockets.IPAddr = name;
        sockets.SConnect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !connected.empty(); }, waitMs));
        EXPECT_EQ(addressText(sockets.FAddress), "::1");
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(winsock.openSockets(), 1u);
        sockets.Disconnect();
    }
    sockets.IPAddr = "none.hosts.test";
    sockets.SConnect();
    EXPECT_EQ(reports, std::vector<std::string>{"Invalid Host Address (not found)"});
}

TEST(ConnectAddressesHostsFile, NamesOfTheHostsFileReachTheirIPv6Address)
{
    if (::geteuid() != 0 || !privateNetworkAvailable())
        GTEST_SKIP() << "a private hosts file needs root";
    EXPECT_EXIT(runAndEnd(enterPrivateHostsFile("::1 six.hosts.test\n127.0.0.1 both.hosts.test\n::1 both.hosts.test\n"),
                          "could not make a private hosts file", connectThroughTheHostsFile),
                ::testing::ExitedWithCode(0), "");
}

} // namespace
