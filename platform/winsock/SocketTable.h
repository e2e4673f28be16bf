// The WinSock stand-in's sockets by handle, and the rule by which handles are given out.
#pragma once

#include "platform/winsock/SocketRecord.h"

#include <map>
#include <vector>

class SocketTable
{
public:
    SocketTable() = default;
    ~SocketTable();
    SocketTable(const SocketTable&) = delete;
    SocketTable& operator=(const SocketTable&) = delete;

    // The socket of handle `s`; nullptr when there is none.
    SocketRecord* find(SOCKET s);
    // Takes over the descriptor under a new handle: counting up from 1, after the largest
    // positive handle starting at 1 again, and skipping handles still in use (never 0 or negative).
    // Returns the new socket's record, which holds its handle.
    SocketRecord& adopt(int fd);
    // Closes the descriptor (which takes it out of any epoll set) and forgets the handle; false
    // when there is no socket `s`.
    bool close(SOCKET s);
    void closeAll();
    std::size_t size() const { return sockets_.size(); }

    // The handle the next adopt starts from (tests of the wrap); values below 1 count as 1.
    void setNextHandle(SOCKET next) { nextHandle_ = next < 1 ? 1 : next; }

private:
    using Records = std::map<SOCKET, SocketRecord>;

    SOCKET nextHandle_ = 1;
    Records sockets_;
    // The entries of closed sockets, kept for the next ones: a connection allocates nothing.
    std::vector<Records::node_type> spare_;
};
