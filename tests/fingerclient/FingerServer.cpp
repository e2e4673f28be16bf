// The scripted finger server: one thread, one connection at a time, bounded waits.
#include "tests/fingerclient/FingerServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

// A background thread accepts loopback connections, records what they send and answers the first
// full line of each with the scripted pieces. Once started, that thread alone uses the sockets,
// until the destructor has joined it. Test code reaches it through atomic flags and a queue under
// mutex_, which also guards received_. Nothing wakes the thread for a request: each round polls
// for at most this long, then handles a new connection, incoming bytes and waiting commands, in
// that order.
constexpr int pollMilliseconds = 10;

sockaddr* asAddress(sockaddr_storage* address)
{
    return reinterpret_cast<sockaddr*>(address);
}

} // namespace

FingerServer::FingerServer(Reply reply, Loopback loopback) : reply_(std::move(reply))
{
    // Zeroing leaves the port at 0, so bind picks a free one and getsockname reads it back.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (loopback == Loopback::IPv6) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_addr = in6addr_loopback;
        length = sizeof *ipv6;
    } else {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
        ipv4->sin_family = AF_INET;
        ipv4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *ipv4;
    }
    listenFd_ = ::socket(address.ss_family, SOCK_STREAM, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, asAddress(&address), length) != 0 ||
        ::getsockname(listenFd_, asAddress(&address), &length) != 0)
        throw std::runtime_error("FingerServer: no loopback port");
    port_ = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port); // at the same place in both records
    if (::listen(listenFd_, 5) != 0)
        throw std::runtime_error("FingerServer: listen failed");
    // The thread starts last, when the socket is listening and the port is known.
    thread_ = std::thread([this] { run(); });
}

FingerServer::~FingerServer()
{
    // The join comes before the closes, so no descriptor is closed under the running thread. It
    // also waits for a reply in progress, pauses included.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    closeConnection();
    ::close(listenFd_);
}

std::string FingerServer::received() const
{
    const std::lock_guard lock(mutex_);
    return received_;
}

void FingerServer::send(const std::string& bytes)
{
    // An empty entry in the queue means hang up, so sending nothing must not queue one.
    if (bytes.empty())
        return;
    const std::lock_guard lock(mutex_);
    commands_.push_back(bytes);
}

void FingerServer::hangUp()
{
    // Going through the same queue keeps the close behind bytes queued earlier.
    const std::lock_guard lock(mutex_);
    commands_.emplace_back();
}

void FingerServer::reset()
{
    resetRequested_ = true;
}

void FingerServer::endAnswer()
{
    endRequested_ = true;
}

void FingerServer::run()
{
    while (!stop_) {
        pollfd watched[2] = {{listenFd_, POLLIN, 0}, {connectionFd_, POLLIN, 0}};
        ::poll(watched, connectionFd_ >= 0 ? 2 : 1, pollMilliseconds);
        if ((watched[0].revents & POLLIN) != 0)
            accept();
        if (connectionFd_ >= 0 && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            receive();
        runCommands();
    }
}

void FingerServer::accept()
{
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0)
        return;
    // A new client replaces the one before it, and the state kept per connection starts afresh;
    // received_ runs on across connections.
    closeConnection();
    connectionFd_ = fd;
    replied_ = false;
    peerClosed_ = false;
    line_.clear();
    // Counted last, so whoever sees the new count no longer sees peerClosed_ left over from the
    // previous connection.
    ++connections_;
}

void FingerServer::receive()
{
    char buffer[4096];
    const ssize_t count = ::recv(connectionFd_, buffer, sizeof buffer, 0);
    if (count <= 0) { // closed or reset by the client
        peerClosed_ = true;
        closeConnection();
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(count));
    }
    line_.append(buffer, static_cast<std::size_t>(count));
    // The query may arrive in several reads, so line_ collects it up to the LF. Later bytes are
    // recorded but get no second reply.
    if (replied_ || line_.find('\n') == std::string::npos)
        return;
    replied_ = true;
    // The pause follows the last piece too: two pieces at 300 ms close after about 600 ms.
    // Commands wait meanwhile.
    for (const std::string& piece : reply_.pieces) {
        ::send(connectionFd_, piece.data(), piece.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(reply_.pause);
    }
    if (reply_.hangUp)
        closeConnection();
}

void FingerServer::runCommands()
{
    std::deque<std::string> commands;
    {
        const std::lock_guard lock(mutex_);
        // Taking the whole queue at once keeps the lock away from the socket calls.
        commands.swap(commands_);
    }
    for (const std::string& command : commands) {
        // Commands left after a hang-up are dropped: of "a", hang up, "b", only "a" is sent.
        if (connectionFd_ < 0)
            break;
        if (command.empty())
            closeConnection();
        else
            ::send(connectionFd_, command.data(), command.size(), MSG_NOSIGNAL);
    }
    // The exchange uses up the request even without a connection, so it cannot hit a later one.
    if (endRequested_.exchange(false) && connectionFd_ >= 0)
        ::shutdown(connectionFd_, SHUT_WR); // the client sees the end; its close comes in as a receive of 0
    if (resetRequested_.exchange(false) && connectionFd_ >= 0) {
        const linger abortive{1, 0}; // closing then sends RST
        ::setsockopt(connectionFd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        closeConnection();
    }
}

void FingerServer::closeConnection()
{
    if (connectionFd_ >= 0)
        ::close(connectionFd_);
    // The -1 makes a second call harmless and tells run() to poll the listening socket alone.
    connectionFd_ = -1;
}
