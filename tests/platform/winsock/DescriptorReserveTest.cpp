// The WinSock stand-in out of descriptors: the calls fail with "Too many open files" and the reserve goes to the
// program.
#include "tests/platform/winsock/PosixWinSockFixture.h"
#include "tests/support/DescriptorPressure.h"
#include "tests/support/LoopbackClient.h"

#include <QThreadPool>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// A process out of descriptors: socket and accept fail with "Too many open files", and the layer goes on.
TEST_F(PosixWinSockTest, OutOfDescriptorsSocketAndAcceptFailWithTooManyOpenFiles)
{
    EXPECT_EXIT(
        {
            const SOCKET listener = listenOn(0);
            LoopbackClient peer(portOf(listener));
            // With the limit just above the lowest free descriptor and that one taken, none is left below it.
            const int taken = ::dup(0);
            rlimit limit{};
            limit.rlim_cur = static_cast<rlim_t>(taken + 1);
            limit.rlim_max = limit.rlim_cur;
            if (taken < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                std::_Exit(4);
            const SOCKET s = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
            const int socketError = winsock.WSAGetLastError();
            const SOCKET a = winsock.accept(listener, nullptr, nullptr);
            const int acceptError = winsock.WSAGetLastError();
            ::close(taken);
            const SOCKET b = winsock.accept(listener, nullptr, nullptr);
            std::fprintf(stderr, "socket %d %d, accept %d %d, then %s\n", s, socketError, a, acceptError,
                         b > 0 ? "accepted" : "failed");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "socket -1 10024, accept -1 10024, then accepted");
}

// How many descriptors the process could still open.
std::size_t freeDescriptors()
{
    std::vector<int> taken;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY))
        taken.push_back(fd);
    for (const int fd : taken)
        ::close(fd);
    return taken.size();
}

// Out of descriptors, the layer's reserve goes to the program, and no socket takes it back while too few are free.
TEST_F(PosixWinSockTest, OutOfDescriptorsTheReserveIsLeftToTheProgram)
{
    EXPECT_EXIT(
        {
            const int probe = ::open("/dev/null", O_RDONLY);
            ::close(probe);
            DescriptorPressure pressure(static_cast<rlim_t>(probe + 16));
            pressure.exhaust();
            const SOCKET first = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
            const int firstError = winsock.WSAGetLastError();
            const std::size_t freed = freeDescriptors();
            const SOCKET second = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
            const int secondError = winsock.WSAGetLastError();
            const std::size_t stillFree = freeDescriptors();
            pressure.exhaust(); // the program's share as well
            const bool serviceFound = winsock.getservbyname("finger", "tcp").has_value();
            const int serviceError = winsock.WSAGetLastError();
            pressure.release();
            const SOCKET third = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
            std::fprintf(stderr, "socket %d %d, %s, socket %d %d, %s, service %s %d, then %s\n", first, firstError,
                         freed >= 8 ? "reserve freed" : "nothing freed", second, secondError,
                         stillFree == freed ? "still free" : "taken", serviceFound ? "found" : "none", serviceError,
                         third > 0 ? "made" : "failed");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "socket -1 10024, reserve freed, socket -1 10024, still free, service none 10024, then made");
}

// What the reserve leaves to the program is enough for Qt's pool to start all its threads (painting
// uses them), each of which needs a wake-up descriptor: the event loop aborts the program without one.
TEST_F(PosixWinSockTest, OutOfDescriptorsTheReserveLetsQtsPoolStartEveryThread)
{
    EXPECT_EXIT(
        {
            const int probe = ::open("/dev/null", O_RDONLY);
            ::close(probe);
            DescriptorPressure pressure(static_cast<rlim_t>(probe + 16));
            pressure.exhaust();
            if (winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0) != INVALID_SOCKET)
                std::_Exit(3);
            QThreadPool pool;
            const int threads = pool.maxThreadCount();
            std::atomic<int> running = 0;
            for (int i = 0; i < threads; ++i) {
                pool.start([&running, threads] {
                    ++running;
                    // Each holds its thread until all run, so the pool must start every one.
                    for (int waited = 0; running < threads && waited < 2000; ++waited)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
            }
            pool.waitForDone();
            std::fprintf(stderr, "%s\n", running == threads ? "every thread ran" : "some did not run");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "every thread ran");
}

} // namespace
