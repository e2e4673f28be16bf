// Readiness of the WinSock stand-in's sockets: one epoll set, the asynchronous mode's
// notification rules, and the wake-up of a blocking call whose socket became ready.
// How it shares the event loop's wait is written down in platform/winsock/README.md.
#pragma once

#include "platform/winsock/SocketTable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
struct epoll_event;
struct _GPollFD;
struct _GSource;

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
    // Arms the socket after a call re-enabled a notification (recv, accept). While the engine
    // delivers notifications this waits until the handlers have returned, so that a socket
    // re-enabled several times or closed by then costs one epoll call or none.
    void reenable(SocketRecord& socket);
    // A connection was accepted with the listener's registration: posts FD_WRITE (it can
    // send), FD_READ at once when data came with it, and arms it for the rest.
    void accepted(SocketRecord& socket);
    // Posts `event` with `error` to the socket's window when it is registered for that event.
    static void notify(const SocketRecord& socket, long event, int error);
    // Drops the epoll set (after every socket was closed); the next update makes a new one.
    void stop();

private:
    bool start();
    bool watch(SocketRecord& socket, std::uint32_t wanted);
    void onReady();
    // The main context's poll function while an engine shares its wait (GLib's signature).
    static int pollShared(_GPollFD* fds, unsigned int count, int timeout);
    // Has the main context's wait block in the epoll set itself, when this engine is the
    // main thread's and Qt's loop runs on GLib; false when it does not share.
    bool shareWait();
    // The main context's source of the shared set (GLib's signatures): its check says whether
    // the set has reports, its dispatch delivers them.
    static int checkShared(_GSource* source);
    static int dispatchShared(_GSource* source, int (*callback)(void*), void* data);
    void unshareWait();
    // One epoll_wait for both: when the loop waits on nothing but the set and GLib's
    // wake-up descriptor, which then joins the set. Else GLib's own poll.
    int waitTogether(_GPollFD* fds, unsigned int count, int timeout);
    // Whether the wait's descriptors are the set and GLib's wake-up and nothing else; if so,
    // `own` and `wakeup` point at their records.
    bool setAndWakeupAlone(_GPollFD* fds, unsigned int count, _GPollFD*& own, _GPollFD*& wakeup) const;
    bool adoptWakeup(int fd);
    // Posts what reports taken in the shared wait call for; the set's turn delivers them.
    void gather(const epoll_event* ready, int count);
    // Reports gathered in a wait whose loop turn did not reach the set's: Qt's queue takes them.
    void handOverGathered();
    // Posts what the readiness reports call for; true when a blocking call's socket is ready.
    bool report(const epoll_event* ready, int count);
    // `dataWaiting` when the readiness report already shows data waiting and no close.
    void onReadable(SOCKET s, bool dataWaiting);
    void onWritable(SOCKET s);
    // Arms the sockets whose arming waited for the handlers.
    void applyReenabled();

    // Removes the source from its context and releases it.
    struct SourceRemoval
    {
        void operator()(_GSource* source) const;
    };

    SocketTable& sockets_;
    std::function<void()> wakeBlocked_;
    int poller_ = -1; // the epoll set of every socket that waits for readiness
    // Brings the loop to onReady: the main context's own source while the engine shares its
    // wait, else a notifier on the set.
    std::unique_ptr<_GSource, SourceRemoval> sharedSource_;
    std::unique_ptr<QSocketNotifier> pollerNotifier_;
    int delivering_ = 0;            // nested deliveries of notifications in progress
    bool gathered_ = false;         // the shared wait posted reports not delivered yet
    bool blockedReady_ = false;     // and one of them is a blocking call's
    int wakeupFd_ = -1;             // GLib's wake-up descriptor, once it is in the set
    std::vector<SOCKET> reenabled_; // sockets to arm once delivering ends
};
