// The socket table's kept entries: a socket that takes a closed one's entry starts afresh.
#include "platform/winsock/SocketTable.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace {

// Fills the record of one adopted socket with unusual values, closes it, adopts a second
// descriptor and checks that nothing carried over. The descriptors are real kernel sockets, but
// they are never bound or connected, as only the table's bookkeeping is looked at.
int freshDescriptor()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

TEST(SocketTable, ASocketInAClosedOnesEntryHasANewHandleAndNoneOfItsState)
{
    SocketTable table;
    MessageWindow window;
    SocketRecord& closed = table.adopt(freshDescriptor());
    // Copied before the close, because afterwards the record no longer belongs to this socket.
    const SOCKET closedHandle = closed.handle;
    // Each value set from here on differs from the one a new record must have, so a field left
    // uncleared shows up below.
    closed.state = SocketState::Connected;
    closed.blocking = false;
    closed.sendShut = true;
    closed.window = &window;
    closed.msg = 1025;
    closed.events = 43;
    closed.readEnabled = false;
    closed.writeWanted = true;
    closed.blockedOn = 1;
    closed.armed = 1;
    closed.lasting = true;
    closed.inPollSet = true;
    closed.armPending = true;
    table.close(closedHandle);
    EXPECT_EQ(table.find(closedHandle), nullptr);

    const int fd = freshDescriptor();
    SocketRecord& next = table.adopt(fd);
    EXPECT_EQ(next.handle, closedHandle + 1);
    EXPECT_EQ(table.find(next.handle), &next);
    EXPECT_EQ(table.find(closedHandle), nullptr);
    EXPECT_EQ(next.fd, fd);
    EXPECT_EQ(next.state, SocketState::Idle);
    EXPECT_TRUE(next.blocking);
    EXPECT_FALSE(next.sendShut);
    EXPECT_EQ(next.window, nullptr);
    EXPECT_EQ(next.msg, 0u);
    EXPECT_EQ(next.events, 0);
    EXPECT_TRUE(next.readEnabled);
    EXPECT_FALSE(next.writeWanted);
    EXPECT_EQ(next.blockedOn, 0u);
    EXPECT_EQ(next.armed, 0u);
    EXPECT_FALSE(next.lasting);
    EXPECT_FALSE(next.inPollSet);
    EXPECT_FALSE(next.armPending);
    // The closed socket no longer counts.
    EXPECT_EQ(table.size(), 1u);
}

} // namespace
