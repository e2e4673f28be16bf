// Failures reported without an OnErrorOccurred handler: the "WINSOCK ERROR" box with the full text, then exit code 1.
#include "platform/winsock/PosixWinSock.h"
#include "sockets/Sockets.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/FaultyWinSock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Each case runs in a process of its own, where a failure is reported without a handler and the
// component is expected to end the program. The boxes are checked as they appear, because nothing
// can be checked after the exit. The exit code tells the outcomes apart: 1 is the component's own,
// 2 a wrong or extra box, 3 a report that returned. Since code 1 alone would not prove that the
// boxes came, a line on stderr confirms that the last expected one was shown.
struct ExpectedBox
{
    std::string caption;
    std::string text;
};

// The action creates its own layer and component when called, so building the table opens no
// sockets. The boxes are listed in the order they must appear.
struct DeathCase
{
    const char* name;
    std::function<void()> act; // ends the program inside a report
    std::vector<ExpectedBox> boxes;
};

// Returns the port the system chose, as text that can be assigned to another component's Port.
// Where listening is made to fail, the report inside SListen ends the program before the return.
std::string listeningPort(TSockets& sockets)
{
    sockets.Port = "0";
    sockets.SListen();
    return sockets.GetLocalPort(sockets.FListenSocket);
}

// Listens on a free port while `call` fails with `error`.
void listenWith(const char* call, int error)
{
    // The order of declaration matters: the component goes first when the scope ends, while the
    // layers its destructor calls into still exist.
    PosixWinSock layer;
    FaultyWinSock winsock(layer);
    winsock.failCall(call, error);
    TSockets sockets(nullptr, winsock);
    listeningPort(sockets);
}

// Names the case in test listings instead of its bytes.
void PrintTo(const DeathCase& c, std::ostream* out)
{
    *out << c.name;
}

ExpectedBox winsockError(const std::string& text)
{
    return {"WINSOCK ERROR", text};
}

// A notification of `event` with an error above 10000 names the event as the function.
DeathCase notificationError(const char* name, long event, const std::string& eventName)
{
    // The event is captured by value because the action runs long after this function has
    // returned. The name is kept as a pointer, so it must be a literal.
    return {name,
            [event] {
                PosixWinSock layer;
                FaultyWinSock winsock(layer);
                TSockets sockets(nullptr, winsock);
                // The handler is called directly, so no message has to be delivered; 9 is no open
                // socket.
                sockets.HandleNotification(9, WSAMAKESELECTREPLY(static_cast<int>(event), 10053));
            },
            {winsockError("Error 10053 in function " + eventName + "\r\nSoftware caused connection abort")}};
}

// Connects to 127.0.0.1 (a port nothing needs to listen on) while `call` fails with `error`.
void connectWith(const char* call, int error)
{
    PosixWinSock layer;
    FaultyWinSock winsock(layer);
    winsock.failCall(call, error);
    TSockets sockets(nullptr, winsock);
    sockets.IPAddr = "127.0.0.1";
    sockets.Port = "9";
    sockets.SConnect();
}

// Texts are compared exactly, so the function names differ by path: a failing socket call reads
// "SConnect (socket)" when connecting but only "socket" when listening, and the registration is
// spelled WSAAsyncSelect in one and WSAASyncSelect in the other.
const DeathCase deathCases[] = {
    notificationError("ReadNotificationError", FD_READ, "FD_READ"),
    notificationError("WriteNotificationError", FD_WRITE, "FD_WRITE"),
    notificationError("AcceptNotificationError", FD_ACCEPT, "FD_ACCEPT"),
    notificationError("ConnectNotificationError", FD_CONNECT, "FD_CONNECT"),
    notificationError("CloseNotificationError", FD_CLOSE, "FD_CLOSE"),
    {"ConnectSocketFails",
     [] { connectWith("socket", 10024); },
     {winsockError("Error 10024 in function SConnect (socket)\r\nToo many open files")}},
    {"ConnectServiceDatabaseOutOfDescriptors",
     [] { connectWith("getservbyname", 10024); },
     {winsockError("Error 10024 in function SConnect (getservbyname)\r\nToo many open files")}},
    {"ListenServiceDatabaseOutOfDescriptors",
     [] { listenWith("getservbyname", 10024); },
     {winsockError("Error 10024 in function SListen (getservbyname)\r\nToo many open files")}},
    {"ConnectRegistrationFails",
     [] { connectWith("WSAAsyncSelect", 10055); },
     {winsockError("Error 10055 in function WSAAsyncSelect\r\nNo buffer space available")}},
    {"ConnectFails",
     [] { connectWith("connect", 10051); },
     {winsockError("Error 10051 in function SConnect\r\nNetwork is unreachable")}},
    {"ReceiveFails",
     [] {
         PosixWinSock layer;
         FaultyWinSock winsock(layer);
         TSockets sockets(nullptr, winsock);
         // No call is made to fail here: receiving on a handle that is not open gives 10038 by
         // itself.
         sockets.FSocket = 4242; // no such socket
         sockets.GetText();
     },
     {winsockError("Error 10038 in function GetText (Recv)\r\nSocket operation on non-socket")}},
    {"NotificationOfAnUnknownKind",
     [] {
         PosixWinSock layer;
         FaultyWinSock winsock(layer);
         TSockets sockets(nullptr, winsock);
         // An unknown kind has no event name, so the text has nothing between "function " and the
         // line break.
         sockets.HandleNotification(9, WSAMAKESELECTREPLY(FD_OOB, 10050));
     },
     {winsockError("Error 10050 in function \r\nNetwork is down")}},
    {"StartupFails",
     [] {
         PosixWinSock layer;
         FaultyWinSock winsock(layer);
         // Must be set before the component exists, since the constructor makes this call and
         // reports from within.
         winsock.failCall("WSAStartup", 10091);
         TSockets sockets(nullptr, winsock);
     },
     {winsockError("Error 10091 in function Constructor (WSAStartup)\r\nNetwork sub-system is unusable")}},
    {"CleanupFails",
     [] {
         PosixWinSock layer;
         FaultyWinSock winsock(layer);
         // The failure shows only when the component is destroyed at the end of this action, so
         // the report comes from its destructor.
         winsock.failCall("WSACleanup", 10093);
         TSockets sockets(nullptr, winsock);
     },
     {winsockError("Error 10093 in function Destructor (WSACleanup)\r\nWinSock not initialized")}},
    {"SocketFails",
     [] { listenWith("socket", 10024); },
     {winsockError("Error 10024 in function socket\r\nToo many open files")}},
    {"BindOnAPortInUse",
     [] {
         PosixWinSock layer;
         FaultyWinSock winsock(layer);
         TSockets first(nullptr, winsock);
         TSockets second(nullptr, winsock);
         // The first component stays alive and holds the port while the second tries to bind the
         // same one.
         second.Port = listeningPort(first);
         second.SListen();
     },
     {winsockError("Error 10048 in function Bind\r\nAddress already in use")}},
    {"ListenFails",
     [] { listenWith("listen", 10022); },
     {winsockError("Error 10022 in function Listen\r\nInvalid argument")}},
    {"RegistrationFails",
     [] { listenWith("WSAAsyncSelect", 10022); },
     {winsockError("Error 10022 in function WSAASyncSelect\r\nInvalid argument")}},
    {"BlockingAcceptTimesOut",
     [] {
         PosixWinSock layer;
         FaultyWinSock winsock(layer);
         TSockets sockets(nullptr, winsock);
         // In blocking mode the accept waits for a client that never comes. After 1 s the timer
         // shows the first box, which does not end the program; the canceled accept then fails
         // with 10004, and that report does.
         sockets.SetNonBlocking(false);
         sockets.Timeout = 1;
         listeningPort(sockets);
         sockets.SAccept();
     },
     {{"WINSOCK CALL CANCELED", "Error 10060\r\nBlocking call timed out"},
      winsockError("Error 10004 in function Accept\r\nInterrupted system call")}},
    {"CancelListenWithoutASocket",
     [] {
         PosixWinSock layer;
         FaultyWinSock winsock(layer);
         TSockets sockets(nullptr, winsock);
         // A new component has INVALID_SOCKET as its listening socket, so closing it fails with
         // 10038.
         sockets.CancelListen();
     },
     {winsockError("Error 10038 in function CancelListen (closesocket)\r\nSocket operation on non-socket")}},
    {"DisconnectWithoutASocket",
     [] {
         PosixWinSock layer;
         FaultyWinSock winsock(layer);
         TSockets sockets(nullptr, winsock);
         sockets.Disconnect();
     },
     {winsockError("Error 10038 in function Disconnect (closesocket)\r\nSocket operation on non-socket")}},
    {"SetTextWithoutAConnection",
     [] {
         PosixWinSock layer;
         FaultyWinSock winsock(layer);
         TSockets sockets(nullptr, winsock);
         // Sending without a current connection fails at the send itself, with the error for an
         // invalid handle.
         sockets.SetText("hello");
     },
     {winsockError("Error 10038 in function SetText (Send)\r\nSocket operation on non-socket")}},
};

// In the program that is to end: checks each box against the next expected one; a wrong or extra box ends it with 2.
void expectBoxes(BoxRecorder& recorder, const std::vector<ExpectedBox>& expected)
{
    // The position lives inside the callback and carries over from box to box. The expected list
    // is held by reference, so it must outlive the recorder.
    recorder.onBox([&expected, next = std::size_t{0}](const BoxRecord& box) mutable {
        // The size is tested first, so a box after the last expected one counts as a mismatch and
        // does not read past the end.
        const bool matches = next < expected.size() && box.caption.toStdString() == expected[next].caption &&
                             box.text.toStdString() == expected[next].text && box.withCancel &&
                             box.icon == BoxIcon::None;
        if (!matches) {
            std::fprintf(stderr, "unexpected box %zu: [%s] [%s]\n", next, qPrintable(box.caption),
                         qPrintable(box.text));
            // Leaves without running destructors, so no component can show another box on the way
            // out.
            std::_Exit(2);
        }
        // With two expected boxes the line is printed at the second, before the component goes on
        // to end the program.
        if (++next == expected.size())
            std::fprintf(stderr, "all boxes shown\n");
    });
}

class SocketsDeathTest : public ::testing::TestWithParam<DeathCase>
{
};

TEST_P(SocketsDeathTest, ShowsTheFullTextThenEndsWithExitCode1)
{
    const DeathCase& c = GetParam();
    EXPECT_EXIT(
        {
            BoxRecorder recorder(IDOK);
            expectBoxes(recorder, c.boxes);
            c.act();
            std::fprintf(stderr, "the program went on\n");
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(1), "all boxes shown");
}

INSTANTIATE_TEST_SUITE_P(Reports, SocketsDeathTest, ::testing::ValuesIn(deathCases),
                         [](const ::testing::TestParamInfo<DeathCase>& param) {
                             // The names become part of the test names, so they must be unique and
                             // made of letters and digits only.
                             return std::string(param.param.name);
                         });

} // namespace
