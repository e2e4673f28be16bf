// The test double itself: every call it names really fails with the chosen code, a name it does not know fails the
// test, and the services and hosts it scripts reach the calls and end with it.
#include "tests/support/FaultyWinSock.h"
#include "platform/messages/MessageWindow.h"
#include "platform/winsock/PosixWinSock.h"
#include "platform/winsock/SocketAddress.h"
#include "platform/winsock/WinSockErrors.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs a FaultyWinSock wrapped around a PosixWinSock and checks what the caller sees against the
// state of the wrapped layer. Each test gets its own pair, already started and with one
// non-blocking socket open. Faults and services are scripted on the double, while the wrapped
// layer is questioned directly wherever an answer must not pass through the script.
constexpr int chosenError = 10050;

class FaultyWinSockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(winsock.WSAStartup(MAKEWORD(1, 1), &data), 0);
        s = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
        ASSERT_GT(s, 0);
        unsigned long nonBlocking = 1; // so that a normal accept or recv returns at once
        ASSERT_EQ(layer.ioctlsocket(s, FIONBIO_WS, &nonBlocking), 0);
    }
    // Cleans up through the wrapped layer, so a WSACleanup fault still scripted on the double
    // cannot get in the way.
    void TearDown() override { layer.WSACleanup(); }

    // Must stay declared before winsock, which keeps a reference to it: members are destroyed in
    // reverse order, so the layer outlives the double.
    PosixWinSock layer;
    FaultyWinSock winsock{layer};
    MessageWindow window;
    SOCKET s = INVALID_SOCKET;
};

// The order of the table matters, because the first call of each entry really runs on the shared
// socket. WSAStartup comes before WSACleanup, so the cleanup is matched by a startup of its own
// and the one from SetUp remains, and closesocket comes last because its normal call closes s.
// Each entry calls only its own function, so a fault left from an earlier round does not disturb a
// later one.
TEST_F(FaultyWinSockTest, EveryCallThatCanFailFailsWithTheChosenCodeAndOnlyWhenAsked)
{
    SOCKADDR_IN address;
    address.sin_family = AF_INET_WS;
    address.sin_addr = layer.inet_addr("127.0.0.1");
    int length = sizeof address;
    char buffer[4] = {};
    unsigned long argument = 1;
    const LINGER linger{1, 0};
    WSADATA data;
    // Each call, and whether its result is a failure.
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"WSAStartup", [&] { return winsock.WSAStartup(MAKEWORD(1, 1), &data) != 0; }},
        {"WSACleanup", [&] { return winsock.WSACleanup() == SOCKET_ERROR; }},
        {"WSACancelBlockingCall", [&] { return winsock.WSACancelBlockingCall() == SOCKET_ERROR; }},
        {"WSAAsyncSelect", [&] { return winsock.WSAAsyncSelect(s, &window, WM_USER, 0) == SOCKET_ERROR; }},
        {"getservbyname", [&] { return !winsock.getservbyname("finger", "tcp"); }},
        {"getprotobyname", [&] { return !winsock.getprotobyname("tcp"); }},
        {"gethostbyname", [&] { return !winsock.gethostbyname("127.0.0.1"); }},
        {"inet_addr", [&] { return winsock.inet_addr("127.0.0.1") == INADDR_NONE_WS; }},
        {"socket", [&] { return winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0) == INVALID_SOCKET; }},
        {"bind", [&] { return winsock.bind(s, &address, sizeof address) == SOCKET_ERROR; }},
        {"listen", [&] { return winsock.listen(s, 5) == SOCKET_ERROR; }},
        {"accept", [&] { return winsock.accept(s, nullptr, nullptr) == INVALID_SOCKET; }},
        {"connect", [&] { return winsock.connect(s, &address, sizeof address) == SOCKET_ERROR; }},
        {"send", [&] { return winsock.send(s, "x", 1, 0) == SOCKET_ERROR; }},
        {"recv", [&] { return winsock.recv(s, buffer, sizeof buffer, 0) == SOCKET_ERROR; }},
        {"getsockname", [&] { return winsock.getsockname(s, &address, &length) == SOCKET_ERROR; }},
        {"getpeername", [&] { return winsock.getpeername(s, &address, &length) == SOCKET_ERROR; }},
        {"ioctlsocket", [&] { return winsock.ioctlsocket(s, FIONBIO_WS, &argument) == SOCKET_ERROR; }},
        {"setsockopt",
         [&] {
             return winsock.setsockopt(s, SOL_SOCKET_WS, SO_LINGER_WS, reinterpret_cast<const char*>(&linger),
                                       sizeof linger) == SOCKET_ERROR;
         }},
        {"shutdown", [&] { return winsock.shutdown(s, SD_BOTH) == SOCKET_ERROR; }},
        {"closesocket", [&] { return winsock.closesocket(s) == SOCKET_ERROR; }},
    };
    for (const auto& [name, call] : calls) {
        // With afterCalls at 1 the first call is passed on and the second fails, so one round
        // shows both the delay and the failure.
        winsock.failCall(name, chosenError, 1);
        // Clears the code left by the previous round. A first call that succeeds need not touch
        // the last error, and the old chosenError would then look like a failure before its turn.
        winsock.WSASetLastError(0);
        call(); // the first call runs normally (whatever its own outcome)
        EXPECT_NE(winsock.WSAGetLastError(), chosenError) << name << " failed before its turn";
        // This second call is the one that must fail, judged by the entry's own test, since the
        // calls report failure differently: SOCKET_ERROR, INVALID_SOCKET, an empty optional,
        // INADDR_NONE_WS or a nonzero result.
        EXPECT_TRUE(call()) << name << " did not fail";
        EXPECT_EQ(winsock.WSAGetLastError(), chosenError) << name;
        EXPECT_EQ(layer.WSAGetLastError(), chosenError) << name << ": the code is the wrapped layer's";
    }
}

// Covers a misspelling, a wrong case and a real WinSock function that the double only forwards. A
// typing error in a test's script therefore shows up at once instead of leaving a fault that never
// fires.
TEST_F(FaultyWinSockTest, NamingACallItCannotMakeFailFailsTheTest)
{
    for (const char* name : {"bnid", "Send", "WSAGetLastError", ""}) {
        SCOPED_TRACE(name);
        // Catches the failure that failCall raises, so this test passes only if exactly one
        // non-fatal failure with that text occurs.
        EXPECT_NONFATAL_FAILURE(winsock.failCall(name, chosenError), "cannot make");
    }
}

TEST_F(FaultyWinSockTest, ScriptedServicesAndHostsAnswerTheCallsAndTheSystemsComeBackAfterwards)
{
    winsock.listService("finger", 7979);
    ASSERT_TRUE(winsock.getservbyname("finger", "tcp"));
    // s_port is in network byte order, so it is converted before comparing: 7979 is 0x1F2B, which
    // a little-endian machine would read unconverted as 0x2B1F, or 11039.
    EXPECT_EQ(ntohs(winsock.getservbyname("finger", "tcp")->s_port), 7979);
    winsock.unlistService("finger");
    EXPECT_FALSE(winsock.getservbyname("finger", "tcp"));
    EXPECT_EQ(winsock.WSAGetLastError(), WSANO_DATA);
    winsock.systemService("finger");
    // Stops here if the system has no such entry, because the next line dereferences the layer's
    // answer.
    ASSERT_TRUE(layer.getservbyname("finger", "tcp")) << "the system lists finger";
    EXPECT_EQ(winsock.getservbyname("finger", "tcp")->s_port, layer.getservbyname("finger", "tcp")->s_port);

    // "localhost" comes from /etc/hosts, so neither lookup leaves the machine.
    const ADDRINFO hints;
    std::vector<ADDRINFO> found;
    {
        // A second double on the same layer, in a block of its own: its destructor gives the layer
        // its system lookup back, so the closing brace is a step of the test.
        FaultyWinSock scripted(layer);
        scripted.scriptHosts().addHost("six.test", "::1");
        ASSERT_EQ(scripted.getaddrinfo("six.test", hints, found), 0);
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(addressText(found[0].ai_addr), "::1");
        EXPECT_NE(scripted.getaddrinfo("localhost", hints, found), 0) << "only the scripted names are known";
        // Calling scriptHosts again returns the table already in use, with its record intact.
        // Names it does not know are recorded too, in the order asked.
        EXPECT_EQ(scripted.scriptHosts().lookedUp(), (std::vector<std::string>{"six.test", "localhost"}));
    }
    // Asked of the layer itself, which outlived the double and would still know only the scripted
    // names if the lookup had not been restored.
    EXPECT_EQ(layer.getaddrinfo("localhost", hints, found), 0) << "the system's lookup is back";
}

} // namespace
