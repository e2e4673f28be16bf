// Listening, accepting, sending and receiving through the component on loopback.
#include "sockets/Sockets.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

// Two components on one event loop hold a whole conversation driven by their handlers: the server
// accepts, the client sends once connected, and the server answers with what it read and
// disconnects. The server must listen first, because the client needs the port the system chose.
TEST(SocketsSmoke, ServerAndClientTalkOnLoopback)
{
    TSockets server(nullptr);
    TSockets client(nullptr);
    std::vector<std::string> errors;
    auto record = [&](TSockets*, SOCKET, int error, const std::string& msg) {
        errors.push_back(std::to_string(error) + " " + msg);
    };
    server.OnErrorOccurred = record;
    client.OnErrorOccurred = record;
    server.Port = "0";
    server.SListen();
    ASSERT_GE(server.FListenSocket, 0);
    const std::string port = server.GetLocalPort(server.FListenSocket);

    std::string received;
    bool closed = false;
    server.OnSessionAvailable = [&](TSockets* s, SOCKET) { s->SAccept(); };
    server.OnDataAvailable = [&](TSockets* s, SOCKET) {
        s->SetText("reply:" + s->GetText());
        s->Disconnect();
    };
    client.OnSessionConnected = [&](TSockets* s, SOCKET) { s->SetText("hello"); };
    client.OnDataAvailable = [&](TSockets* s, SOCKET) { received += s->GetText(); };
    client.OnSessionClosed = [&](TSockets*, SOCKET) { closed = true; };
    client.IPAddr = "127.0.0.1";
    client.Port = port;
    client.SConnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
    EXPECT_EQ(received, "reply:hello");
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
}
