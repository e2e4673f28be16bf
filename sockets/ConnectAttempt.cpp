// The race of one asynchronous connect over a host's addresses.
#include "sockets/ConnectAttempt.h"

#include "platform/messages/MessageWindow.h"
#include "platform/winsock/SocketAddress.h"

#include <algorithm>

// Races non-blocking connects over a list of addresses, with `next_` marking the first address not
// yet tried and `pending_` holding the sockets still connecting. Start begins the race, and
// StartNext moves it on when the timer fires or Notice sees a failure. The owner must pass its
// socket messages to Notice and its stagger timer to StartNext, and act on the Outcome.
ConnectAttempt::ConnectAttempt(WinSockApi& winsock, HWND window, UINT msg, long events, WPARAM timerId)
    : winsock_(winsock), window_(window), msg_(msg), events_(events), timerId_(timerId)
{
}

void ConnectAttempt::start(const std::vector<SOCKADDR_STORAGE>& addresses, int protocol, ConnectLast connectLast)
{
    abandon(current());
    dropped_.clear();
    addresses_ = addresses;
    next_ = 0;
    protocol_ = protocol;
    connectLast_ = std::move(connectLast);
    startNext();
}

void ConnectAttempt::startNext()
{
    stopTimer();
    while (next_ < addresses_.size()) {
        const SOCKADDR_STORAGE& address = addresses_[next_++];
        if (next_ == addresses_.size() && pending_.empty()) {
            connectLast_(address);
            return;
        }
        if (startQuietly(address)) {
            if (next_ < addresses_.size())
                SetTimer(window_, timerId_, staggerMilliseconds);
            return;
        }
    }
}

bool ConnectAttempt::startQuietly(const SOCKADDR_STORAGE& address)
{
    const SOCKET socket = winsock_.socket(address.ss_family, SOCK_STREAM_WS, protocol_);
    if (socket == INVALID_SOCKET)
        return false; // e.g. an IPv6 address on a machine without IPv6: the next address follows
    if (winsock_.WSAAsyncSelect(socket, window_, msg_, events_) != 0 ||
        (winsock_.connect(socket, &address, recordLength(address)) != 0 &&
         winsock_.WSAGetLastError() != WSAEWOULDBLOCK)) {
        closeQuietly(socket);
        return false;
    }
    pending_.push_back({socket, address});
    return true;
}

ConnectAttempt::Outcome ConnectAttempt::notice(SOCKET socket, int event, int error)
{
    if (dropped_.contains(socket))
        return Outcome::Dropped;
    const auto found =
        std::find_if(pending_.begin(), pending_.end(), [socket](const Pending& p) { return p.socket == socket; });
    if (found == pending_.end() || event != FD_CONNECT)
        return Outcome::NotOurs;
    decided_ = found->address;
    if (error == 0) {
        abandon(socket);
        return Outcome::Won;
    }
    pending_.erase(found);
    if (pending_.empty() && next_ == addresses_.size()) {
        stopTimer();
        return Outcome::Lost;
    }
    closeQuietly(socket);
    if (next_ < addresses_.size())
        startNext(); // a failure starts the next address at once
    return Outcome::Dropped;
}

void ConnectAttempt::abandon(SOCKET keep)
{
    stopTimer();
    next_ = addresses_.size();
    for (const Pending& p : pending_) {
        if (p.socket != keep)
            closeQuietly(p.socket);
    }
    pending_.clear();
}

void ConnectAttempt::closeQuietly(SOCKET socket)
{
    winsock_.WSAAsyncSelect(socket, window_, msg_, 0);
    const LINGER abortive{1, 0};
    winsock_.setsockopt(socket, SOL_SOCKET_WS, SO_LINGER_WS, reinterpret_cast<const char*>(&abortive), sizeof abortive);
    winsock_.closesocket(socket);
    dropped_.insert(socket);
}

void ConnectAttempt::stopTimer()
{
    KillTimer(window_, timerId_);
}
