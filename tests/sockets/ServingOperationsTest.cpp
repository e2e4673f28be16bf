// The socket component's operations on a given connection, which the ident server serves with.
#include "sockets/Sockets.h"

#include "tests/support/LoopbackClient.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks sending, receiving and closing on a connection named by its handle, over real loopback
// connections. SetUp starts a listening component whose handlers append to vectors while the tests
// run the Qt event loop. connect() pairs a client with the handle that SAccept returned for it.
// The tests then pass those handles to the component, compare what arrives at the client, and
// expect the error list to stay empty.
class ServingOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.OnErrorOccurred = [this](TSockets*, SOCKET, int error, const std::string&) { errors.push_back(error); };
        server.OnSessionAvailable = [this](TSockets* sender, SOCKET) { accepted.push_back(sender->SAccept()); };
        server.OnDataAvailable = [this](TSockets*, SOCKET socket) { readable.push_back(socket); };
        // Port 0 lets the system choose a free port, so the number for the clients can only be
        // read back after SListen.
        server.Port = "0";
        server.SListen();
        ASSERT_GE(server.FListenSocket, 0);
        port = static_cast<std::uint16_t>(std::stoi(server.GetLocalPort(server.FListenSocket)));
    }

    // Connects an asker and returns the server's handle of the connection.
    SOCKET connect(LoopbackClient& asker)
    {
        // The earlier count tells this accept from previous ones; without it a second call would
        // return the first connection's handle at once.
        const std::size_t before = accepted.size();
        EXPECT_TRUE(asker.connectTo(port));
        EXPECT_TRUE(QTest::qWaitFor([&] { return accepted.size() > before; }, 2000));
        return accepted.size() > before ? accepted.back() : INVALID_SOCKET;
    }

    TSockets server{nullptr};
    std::vector<SOCKET> accepted;
    std::vector<SOCKET> readable;
    std::vector<int> errors;
    std::uint16_t port = 0;
};

TEST_F(ServingOperations, ReceiveKeepsEveryByteAndSendReachesTheGivenConnection)
{
    LoopbackClient first;
    LoopbackClient second;
    const SOCKET one = connect(first);
    const SOCKET two = connect(second);
    // The explicit length 3 keeps the NUL; the bare literal would end after "a".
    ASSERT_TRUE(first.send(std::string("a\0b", 3)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return std::find(readable.begin(), readable.end(), one) != readable.end(); }, 2000));

    std::string text = "kept:";
    EXPECT_EQ(server.receiveOn(one, text), 3);
    // receiveOn appends: 5 bytes of "kept:" and 3 received make 8.
    EXPECT_EQ(text, std::string("kept:a\0b", 8));
    EXPECT_EQ(server.sendOn(one, "to one"), 6);
    EXPECT_EQ(server.sendOn(two, "to two"), 6);
    EXPECT_EQ(server.FSocket, two) << "the current connection is not changed";
    first.halfClose();
    QTest::qWait(50);
    std::string after;
    EXPECT_EQ(server.receiveOn(one, after), 0) << "0 once the peer has closed";
    EXPECT_TRUE(after.empty());

    EXPECT_EQ(server.closeGracefully(one), 0);
    EXPECT_EQ(server.closeGracefully(two), 0);
    EXPECT_EQ(first.awaitEnd(), LoopbackClient::End::Closed);
    EXPECT_EQ(second.awaitEnd(), LoopbackClient::End::Closed);
    EXPECT_EQ(first.received(), "to one");
    EXPECT_EQ(second.received(), "to two");
    EXPECT_TRUE(errors.empty()) << "these operations report nothing";
}

TEST_F(ServingOperations, GracefulCloseWithUnreadBytesDeliversTheReplyWithoutAReset)
{
    LoopbackClient asker;
    const SOCKET socket = connect(asker);
    // Closing a TCP socket with unread input can send a reset, which may cost the peer a reply it
    // has not read yet. These 20,000 unread bytes create that situation.
    ASSERT_TRUE(asker.send(std::string(20000, 'q')));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !readable.empty(); }, 2000));
    QTest::qWait(50); // all of it has arrived, none of it is read
    ASSERT_EQ(server.sendOn(socket, "reply\r\n"), 7);
    EXPECT_EQ(server.closeGracefully(socket), 0);
    EXPECT_EQ(server.FSocket, INVALID_SOCKET) << "the current connection was closed";
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed);
    EXPECT_EQ(asker.received(), "reply\r\n");
}

TEST_F(ServingOperations, OperationsOnAClosedHandleFailWithoutAReport)
{
    LoopbackClient asker;
    const SOCKET socket = connect(asker);
    // The handle is stale from here on, so each operation must show its failure by its return
    // value alone.
    ASSERT_EQ(server.closeGracefully(socket), 0);
    std::string text;
    EXPECT_EQ(server.sendOn(socket, "x"), SOCKET_ERROR);
    EXPECT_EQ(server.receiveOn(socket, text), SOCKET_ERROR);
    EXPECT_EQ(server.closeGracefully(socket), SOCKET_ERROR);
    EXPECT_TRUE(errors.empty());
}

} // namespace
