// Readiness of the WinSock stand-in's sockets: one epoll set, the asynchronous mode's
// notification rules, and the wake-up of a blocking call whose socket became ready.
#pragma once

#include "SocketTable.h"

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

class ReadinessEngine
{
public:
    // `wakeBlocked` runs when a socket that a blocking call waits on reports readiness.
    ReadinessEngine(SocketTable& sockets, std::function<void()> wakeBlocked);
    ~ReadinessEngine();
    ReadinessEngine(const ReadinessEngine&) = delete;
    ReadinessEngine& operator=(const ReadinessEngine&) = delete;

    // Arms the socket for what its registration and any blocking call on it wait for.
    // False when that needs the epoll set and it cannot be made.
    bool update(SocketRecord& socket);
    // Posts `event` with `error` to the socket's window when it is registered for that event.
    static void notify(const SocketRecord& socket, long event, int error);
    // Drops the epoll set (after every socket was closed); the next update makes a new one.
    void stop();

private:
    bool start();
    bool watch(SocketRecord& socket, std::uint32_t wanted);
    void onReady();
    // `dataWaiting` when the readiness report already shows data waiting and no close.
    void onReadable(SOCKET s, bool dataWaiting);
    void onWritable(SOCKET s);

    SocketTable& sockets_;
    std::function<void()> wakeBlocked_;
    int poller_ = -1; // the epoll set of every socket that waits for readiness
    std::unique_ptr<QSocketNotifier> pollerNotifier_;
};
