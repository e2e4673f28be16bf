// How soon a connect over several addresses moves on: the next address after the stagger when one stays silent,
// at once when one refuses.
#include "platform/winsock/PosixWinSock.h"
#include "platform/winsock/SocketAddress.h"
#include "sockets/Sockets.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Loopback sockets of the test's own on one port at several addresses of 127.0.0.0/8, closed at the end.
class LoopbackPorts
{
public:
    ~LoopbackPorts()
    {
        for (const int fd : fds_)
            ::close(fd);
    }
    // Listens at address:port (port 0: the system's choice, which becomes the port of the
    // others); a backlog of 0 with one connection waiting makes it silent: the system drops
    // further connection requests unanswered. False when the port is taken there.
    bool listen(const char* address, bool silent)
    {
        sockaddr_in record{};
        record.sin_family = AF_INET;
        record.sin_port = htons(port_);
        ::inet_pton(AF_INET, address, &record.sin_addr);
        const int fd = open(SOCK_NONBLOCK);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&record), sizeof record) != 0 ||
            ::listen(fd, silent ? 0 : 16) != 0)
            return false;
        socklen_t length = sizeof record;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&record), &length);
        port_ = ntohs(record.sin_port);
        return !silent || ::connect(open(0), reinterpret_cast<const sockaddr*>(&record), sizeof record) == 0;
    }
    std::uint16_t port() const { return port_; }

private:
    int open(int flags)
    {
        fds_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
        return fds_.back();
    }
    std::vector<int> fds_;
    std::uint16_t port_ = 0;
};

class ConnectTiming : public ::testing::Test
{
protected:
    ConnectTiming()
    {
        sockets.OnSessionConnected = [this](TSockets*, SOCKET) { connectedAfter = clock.elapsed(); };
        sockets.OnErrorOccurred = [this](TSockets*, SOCKET, int, const std::string& msg) { reports.push_back(msg); };
    }

    // Connects to a name that resolves to `addresses` in that order; the milliseconds until
    // connected, -1 when not within 10 s.
    qint64 connectOver(const std::vector<const char*>& addresses, std::uint16_t port)
    {
        HostAddresses answer{"several.test", {}};
        for (const char* address : addresses)
            answer.addresses.push_back(numericAddress(address).value());
        winsock.setHostLookup([answer](const std::string&) { return std::optional<HostAddresses>(answer); });
        sockets.IPAddr = "several.test";
        sockets.Port = std::to_string(port);
        sockets.Timeout = 30;
        clock.start();
        sockets.SConnect();
        return QTest::qWaitFor([this] { return connectedAfter >= 0; }, 10000) ? connectedAfter : -1;
    }

    PosixWinSock winsock;
    TSockets sockets{nullptr, winsock};
    QElapsedTimer clock;
    qint64 connectedAfter = -1;
    std::vector<std::string> reports;
};

// The bounds leave a loaded machine a second of slack, and still tell 250 ms from 2,500 ms.
TEST_F(ConnectTiming, ASilentAddressHasTheNextStartAfterTheStagger)
{

    LoopbackPorts ports;
    ASSERT_TRUE(ports.listen("127.0.0.1", true));
    if (!ports.listen("127.0.0.2", false))
        GTEST_SKIP() << "the port is taken at 127.0.0.2";
    const qint64 elapsed = connectOver({"127.0.0.1", "127.0.0.2"}, ports.port());
    ASSERT_GE(elapsed, 0) << "never connected";
    EXPECT_GE(elapsed, 200) << "the second address must wait for the stagger";
    EXPECT_LT(elapsed, 1500);
    EXPECT_EQ(addressText(sockets.FAddress), "127.0.0.2");
    EXPECT_TRUE(reports.empty());
}

// Four refusals, each starting the next address at once: far below the one second that
// waiting out four staggers would take.
TEST_F(ConnectTiming, ARefusedAddressStartsTheNextAtOnce)
{
    LoopbackPorts ports;
    ASSERT_TRUE(ports.listen("127.0.0.5", false)); // 127.0.0.1 to .4 have nothing on this port: they refuse
    const qint64 elapsed = connectOver({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, ports.port());
    ASSERT_GE(elapsed, 0) << "never connected";
    EXPECT_LT(elapsed, 500);
    EXPECT_EQ(addressText(sockets.FAddress), "127.0.0.5");
    EXPECT_TRUE(reports.empty());
}

} // namespace
