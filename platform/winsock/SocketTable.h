// The WinSock stand-in's sockets by handle, and the rule by which handles are given out.
#pragma once

#include "platform/winsock/SocketRecord.h"

#include <map>
#include <memory>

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
    SOCKET adopt(int fd);
    // Closes the descriptor (which takes it out of any epoll set) and forgets the handle.
    void close(SOCKET s);
    void closeAll();
    std::size_t size() const { return sockets_.size(); }

    // The handle the next adopt starts from (tests of the wrap); values below 1 count as 1.
    void setNextHandle(SOCKET next) { nextHandle_ = next < 1 ? 1 : next; }

private:
    SOCKET nextHandle_ = 1;
    std::map<SOCKET, std::unique_ptr<SocketRecord>> sockets_;
};
