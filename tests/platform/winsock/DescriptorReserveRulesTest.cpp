// The descriptors the layer keeps back: given to the program by every call that runs out, and capped under a low limit.
#include "platform/winsock/DescriptorReserve.h"
#include "platform/winsock/PosixWinSock.h"
#include "tests/support/DescriptorPressure.h"
#include "tests/support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// How many descriptors the process could still open.
int freeDescriptors()
{
    std::vector<int> taken;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
        taken.push_back(fd);
    for (const int fd : taken)
        ::close(fd);
    return static_cast<int>(taken.size());
}

class DescriptorReserveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(winsock.WSAStartup(MAKEWORD(1, 1), &data), 0);
    }
    void TearDown() override { winsock.WSACleanup(); }

    // A blocking listener on a free loopback port.
    SOCKET listener(std::uint16_t& port)
    {
        const SOCKET s = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
        SOCKADDR_IN address{};
        address.sin_family = AF_INET_WS;
        address.sin_addr = winsock.inet_addr("127.0.0.1");
        EXPECT_EQ(winsock.bind(s, &address, sizeof address), 0);
        EXPECT_EQ(winsock.listen(s, 5), 0);
        int length = sizeof address;
        winsock.getsockname(s, &address, &length);
        port = ntohs(address.sin_port);
        return s;
    }

    PosixWinSock winsock;
};

// Each call that makes a descriptor, meeting a process with none free, fails with WSAEMFILE and
// leaves the reserve to the program; once descriptors are free again it works.
TEST_F(DescriptorReserveTest, EveryCallThatRunsOutGivesTheReserveToTheProgram)
{
    std::uint16_t port = 0;
    const SOCKET listening = listener(port);
    LoopbackClient waiting(port); // in the listen queue, so accept meets the limit itself
    ASSERT_TRUE(waiting.connected());
    const struct
    {
        const char* call;
        std::function<bool()> made; // true when the call succeeded
    } cases[] = {
        {"socket", [&] { return winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0) != INVALID_SOCKET; }},
        {"accept", [&] { return winsock.accept(listening, nullptr, nullptr) != INVALID_SOCKET; }},
        {"getservbyname", [&] { return winsock.getservbyname("finger", "tcp").has_value(); }},
    };
    for (const auto& c : cases) {
        // In a child of its own: the reserve is whole there, and nothing that runs out reaches this process.
        EXPECT_EXIT(
            {
                const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                ::close(probe);
                DescriptorPressure pressure(static_cast<rlim_t>(probe + 64));
                pressure.exhaust();
                const bool made = c.made();
                const int error = winsock.WSAGetLastError();
                const int freed = freeDescriptors();
                pressure.release();
                const bool madeLater = c.made();
                std::fprintf(stderr, "%s, %d, %s, then %s\n", made ? "made" : "failed", error,
                             freed >= 8 ? "reserve given back" : "reserve kept", madeLater ? "made" : "failed");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "failed, 10024, reserve given back, then made")
            << c.call;
    }
}

// At most a quarter of the limit, so that a low limit leaves room for sockets; the program's
// threads and windowing need at least nine.
TEST_F(DescriptorReserveTest, UnderALowLimitTheReserveTakesAtMostAQuarter)
{
    EXPECT_GE(DescriptorReserve::programNeeds(), 9);
    for (const rlim_t limit : {32, 40}) {
        const DescriptorPressure pressure(limit);
        ASSERT_TRUE(pressure.lowered());
        EXPECT_EQ(DescriptorReserve::programNeeds(), static_cast<int>(limit / 4)) << limit;
    }
}

} // namespace
