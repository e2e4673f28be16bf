// The responder with every descriptor taken by silent connections: the limit stays tight and new askers are answered.
#include "identserver/serving/IdentResponder.h"
#include "tests/identserver/serving/ServingFixture.h"
#include "tests/support/DescriptorPressure.h"
#include "tests/support/LoopbackClient.h"

#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace std::chrono_literals;

namespace {

// Loopback sockets of the test's own that connect and then never send a byte.
class SilentClients
{
public:
    // Makes `count` sockets now, while descriptors are free.
    explicit SilentClients(int count)
    {
        for (int i = 0; i < count; ++i)
            fds_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    }
    ~SilentClients()
    {
        for (const int fd : fds_)
            ::close(fd);
    }
    SilentClients(const SilentClients&) = delete;
    SilentClients& operator=(const SilentClients&) = delete;

    // Connects them all (no descriptor is needed for that); false when one cannot even start.
    bool connect(std::uint16_t port)
    {
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const int fd : fds_) {
            if (fd < 0 ||
                (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS))
                return false;
        }
        return true;
    }

private:
    std::vector<int> fds_;
};

class OutOfDescriptors : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer runtime checks memory through a pipe, which a process out of descriptors cannot make.
        GTEST_SKIP() << "not under the sanitizers";
#endif
        ASSERT_TRUE(serving.start());
        port = serving.port;
    }

    // `held` silent connections taken by the server, then every descriptor below a lowered limit
    // taken too, and `queued` more silent ones waiting in the listen queue behind them; then an
    // asker (on the one descriptor kept back for it) asks and must be answered, the limit unchanged.
    void expectAnAskerAnsweredBehind(int held, int queued)
    {
        SilentClients holding(held);
        ASSERT_TRUE(holding.connect(port));
        ASSERT_TRUE(QTest::qWaitFor([&] { return serving.responder.servedConnections() == std::size_t(held); }, 5000));
        SilentClients waiting(queued);
        const int forAsker = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(forAsker, 0);

        DescriptorPressure pressure(static_cast<rlim_t>(forAsker) + 64);
        ASSERT_TRUE(pressure.lowered());
        pressure.exhaust();
        ASSERT_TRUE(waiting.connect(port));
        ::close(forAsker); // the asker's own socket takes it at once, before the server can
        LoopbackClient asker;
        ASSERT_TRUE(asker.startConnect(port));
        ASSERT_TRUE(QTest::qWaitFor([&] { return asker.connected(); }, 5000));
        ASSERT_TRUE(asker.send("1, 2\r\n"));
        EXPECT_EQ(asker.awaitEnd(10000), LoopbackClient::End::Closed);
        EXPECT_EQ(asker.received(), "1, 2 : USERID : UNIX : guest\r\n");
        EXPECT_TRUE(serving.boxes.boxes().empty());
        EXPECT_TRUE(serving.failures.empty()); // still listening
        EXPECT_GE(serving.sockets.FListenSocket, 0);
    }

    ServingFixture serving; // guest/UNIX
    std::uint16_t port = 0;
};

TEST_F(OutOfDescriptors, ASilentConnectionGivesWayForANewAsker)
{
    expectAnAskerAnsweredBehind(8, 0);
}

// Each accept that meets the shortage takes the descriptor of the connection that gave way at
// once: with a pause per accept, the asker would wait 100 s behind the queue.
TEST_F(OutOfDescriptors, AQueueOfSilentConnectionsDrainsWithoutAPauseForEach)
{
    serving.responder.acceptPause = 1s;
    expectAnAskerAnsweredBehind(8, 100);
}

} // namespace
