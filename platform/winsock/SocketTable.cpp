// The socket table: handles given out from 1 upwards, wrapping before they turn negative.
#include "platform/winsock/SocketTable.h"

#include <unistd.h>

#include <limits>

namespace {

SOCKET following(SOCKET handle)
{
    return handle == std::numeric_limits<SOCKET>::max() ? 1 : handle + 1;
}

} // namespace

SocketTable::~SocketTable()
{
    closeAll();
}

SocketRecord* SocketTable::find(SOCKET s)
{
    const auto found = sockets_.find(s);
    return found == sockets_.end() ? nullptr : &found->second;
}

SocketRecord& SocketTable::adopt(int fd)
{
    // There are far fewer descriptors than handles, so a free handle is always near.
    while (sockets_.contains(nextHandle_))
        nextHandle_ = following(nextHandle_);
    const SOCKET handle = nextHandle_;
    nextHandle_ = following(handle);
    if (spare_.empty())
        return sockets_.try_emplace(handle, handle, fd).first->second;
    Records::node_type entry = std::move(spare_.back());
    spare_.pop_back();
    entry.key() = handle;
    entry.mapped() = SocketRecord(handle, fd);
    return sockets_.insert(std::move(entry)).position->second;
}

bool SocketTable::close(SOCKET s)
{
    const auto found = sockets_.find(s);
    if (found == sockets_.end())
        return false;
    ::close(found->second.fd);
    spare_.push_back(sockets_.extract(found));
    return true;
}

void SocketTable::closeAll()
{
    for (auto& [handle, socket] : sockets_)
        ::close(socket.fd);
    sockets_.clear();
}
