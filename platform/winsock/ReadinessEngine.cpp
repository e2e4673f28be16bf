// The readiness engine. One epoll set that the event loop watches as one descriptor, so each
// turn of the loop costs the same however many sockets wait (thousands of idle connections included).
// Each notification is posted once until the call that re-enables it (recv, accept, a send
// that would block) is made. The notifications of one batch are delivered in the same pass,
// and the sockets of the batch are armed again after it, for what their handlers left wanted.
// On the main thread under GLib, the loop's wait blocks in the set itself: one epoll_wait
// gathers the sockets' readiness and GLib's wake-ups alike, and the engine's own source in
// GLib's main context delivers them. Elsewhere a notifier on the set brings the loop to it.
#include "platform/winsock/ReadinessEngine.h"

#include "platform/messages/DeliveryPass.h"
#include "platform/winsock/WinSockErrors.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <glib.h>

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace {

// The engine whose set the main context waits on; only ever touched on the main thread.
ReadinessEngine* sharingEngine = nullptr;

// The set's tag of GLib's wake-up descriptor: above every socket handle (32 bits).
constexpr std::uint64_t wakeupTag = std::uint64_t{1} << 32;

// The main context's source of a shared set: GLib's record, then the engine and the set's poll record.
struct SharedSetSource
{
    GSource source;
    ReadinessEngine* engine;
    GPollFD set;
};

// Whether the socket's registration asks for notifications at all.
bool announces(const SocketRecord& socket)
{
    return socket.registered() && socket.window != nullptr;
}

// The epoll events the notification rules wait for.
std::uint32_t ruleEvents(const SocketRecord& socket)
{
    if (!announces(socket))
        return 0;
    bool wantRead = false;
    if (socket.state == SocketState::Listening)
        wantRead = (socket.events & FD_ACCEPT) != 0 && socket.readEnabled;
    else if (socket.state == SocketState::Connected)
        wantRead = socket.readEnabled && (socket.events & (FD_READ | FD_CLOSE)) != 0;
    const bool wantWrite = socket.state == SocketState::Connecting || (socket.connected() && socket.writeWanted);
    return (wantRead ? EPOLLIN : 0u) | (wantWrite ? EPOLLOUT : 0u);
}

// Whether the socket stays armed across reports: a listening socket that announces, as its
// handler accepts until none is waiting, so the same arming serves the next connection.
// Everything else is one-shot, which matches the notifications (each posted once until re-enabled).
bool lastingFor(const SocketRecord& socket)
{
    return socket.state == SocketState::Listening && announces(socket) && socket.blockedOn == 0;
}

} // namespace

ReadinessEngine::ReadinessEngine(SocketTable& sockets, std::function<void()> wakeBlocked)
    : sockets_(sockets), wakeBlocked_(std::move(wakeBlocked))
{
}

ReadinessEngine::~ReadinessEngine()
{
    stop();
}

void ReadinessEngine::notify(const SocketRecord& socket, long event, int error)
{
    if ((socket.events & event) != 0 && socket.window != nullptr)
        PostMessage(socket.window.data(), socket.msg, static_cast<WPARAM>(socket.handle),
                    WSAMAKESELECTREPLY(static_cast<int>(event), error));
}

bool ReadinessEngine::update(SocketRecord& socket)
{
    return watch(socket, ruleEvents(socket) | socket.blockedOn);
}

void ReadinessEngine::reenable(SocketRecord& socket)
{
    if (delivering_ == 0) {
        update(socket);
        return;
    }
    if (!std::exchange(socket.armPending, true))
        reenabled_.push_back(socket.handle);
}

void ReadinessEngine::accepted(SocketRecord& socket)
{
    notify(socket, FD_WRITE, 0);
    // A query sent right behind the connect is often waiting already: announced now, the
    // socket needs no arming and no readiness report for it.
    int waiting = 0;
    if (announces(socket) && (socket.events & FD_READ) != 0 && ::ioctl(socket.fd, FIONREAD, &waiting) == 0 &&
        waiting > 0) {
        socket.readEnabled = false; // until recv is called
        notify(socket, FD_READ, 0);
    }
    reenable(socket);
}

void ReadinessEngine::applyReenabled()
{
    // Arming adds nothing to the list, so it is walked in place and kept with its room: a
    // fresh list per loop pass would cost an allocation each time.
    for (const SOCKET handle : reenabled_) {
        SocketRecord* socket = sockets_.find(handle);
        if (socket == nullptr)
            continue; // closed meanwhile: nothing to arm
        socket->armPending = false;
        update(*socket);
    }
    reenabled_.clear();
}

void ReadinessEngine::stop()
{
    unshareWait();
    pollerNotifier_.reset();
    if (poller_ >= 0)
        ::close(poller_);
    poller_ = -1;
    reenabled_.clear();
}

bool ReadinessEngine::watch(SocketRecord& socket, std::uint32_t wanted)
{
    const bool lasting = wanted != 0 && lastingFor(socket);
    if (wanted == socket.armed && lasting == socket.lasting)
        return true;
    if (!start())
        return false;
    // One-shot unless lasting: a report disarms the socket until it is armed again, which saves
    // a call per report. Disarmed, it stays one-shot, so that an error or hang-up (which epoll
    // always reports) comes at most once.
    epoll_event entry{};
    entry.events = wanted | (lasting ? 0u : EPOLLONESHOT) | ((wanted & EPOLLIN) != 0 ? EPOLLRDHUP : 0u);
    entry.data.u64 = static_cast<std::uint32_t>(socket.handle);
    if (::epoll_ctl(poller_, socket.inPollSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket.fd, &entry) != 0)
        return false;
    socket.inPollSet = true;
    socket.armed = wanted;
    socket.lasting = lasting;
    return true;
}

bool ReadinessEngine::start()
{
    if (poller_ >= 0)
        return true;
    poller_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller_ < 0)
        return false;
    wakeupFd_ = -1; // a new set: GLib's descriptor joins it at the first shared wait
    if (shareWait())
        return true; // the shared wait arms what waits to be armed before each of its polls
    pollerNotifier_ = std::make_unique<QSocketNotifier>(poller_, QSocketNotifier::Read);
    QObject::connect(pollerNotifier_.get(), &QSocketNotifier::activated, [this] { onReady(); });
    // A handler that runs a loop of its own (a blocking call, a dialog) must not keep the
    // sockets it re-enabled unarmed until it returns.
    if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance())
        QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, pollerNotifier_.get(),
                         [this] { applyReenabled(); });
    return true;
}

bool ReadinessEngine::shareWait()
{
    const QCoreApplication* application = QCoreApplication::instance();
    const QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
    if (sharingEngine != nullptr || application == nullptr || application->thread() != QThread::currentThread() ||
        loop == nullptr || !loop->inherits("QEventDispatcherGlib"))
        return false; // Qt's loop on this thread does not wait in GLib's main context
    // The source takes the notifier's place at its priority: its one poll record is the set,
    // so the wait still sees the set and GLib's wake-up. It may run again inside its own
    // dispatch, as a handler's loop (a blocking call, a dialog) must still deliver.
    static GSourceFuncs sharedSetFuncs = {
        nullptr, &ReadinessEngine::checkShared, &ReadinessEngine::dispatchShared, nullptr, nullptr, nullptr};
    GSource* source = g_source_new(&sharedSetFuncs, sizeof(SharedSetSource));
    auto* shared = reinterpret_cast<SharedSetSource*>(source);
    shared->engine = this;
    shared->set = GPollFD{poller_, G_IO_IN, 0};
    g_source_add_poll(source, &shared->set);
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, g_main_context_default());
    sharedSource_.reset(source);
    sharingEngine = this;
    g_main_context_set_poll_func(g_main_context_default(), &ReadinessEngine::pollShared);
    return true;
}

void ReadinessEngine::unshareWait()
{
    if (sharingEngine != this)
        return;
    if (gathered_)
        handOverGathered();
    g_main_context_set_poll_func(g_main_context_default(), nullptr); // GLib's own poll again
    sharedSource_.reset();
    sharingEngine = nullptr;
}

int ReadinessEngine::checkShared(GSource* source)
{
    const auto* shared = reinterpret_cast<SharedSetSource*>(source);
    return shared->engine->gathered_ || (shared->set.revents & G_IO_IN) != 0 ? TRUE : FALSE;
}

int ReadinessEngine::dispatchShared(GSource* source, GSourceFunc, gpointer)
{
    reinterpret_cast<SharedSetSource*>(source)->engine->onReady();
    return G_SOURCE_CONTINUE;
}

void ReadinessEngine::SourceRemoval::operator()(GSource* source) const
{
    g_source_destroy(source);
    g_source_unref(source);
}

int ReadinessEngine::pollShared(_GPollFD* fds, unsigned int count, int timeout)
{
    if (sharingEngine == nullptr)
        return g_poll(fds, count, timeout);
    return sharingEngine->waitTogether(fds, count, timeout);
}

int ReadinessEngine::waitTogether(_GPollFD* fds, unsigned int count, int timeout)
{
    if (gathered_)
        handOverGathered();
    // Armed before every wait: a handler's own loop (a blocking call, a dialog) must see the
    // sockets it re-enabled, and at the top level the list is empty.
    applyReenabled();
    GPollFD* own = nullptr;
    GPollFD* wakeup = nullptr;
    // Other descriptors wait too: GLib's own poll waits on all of them, the set included.
    if (!setAndWakeupAlone(fds, count, own, wakeup) || !adoptWakeup(wakeup->fd))
        return g_poll(fds, count, timeout);
    std::array<epoll_event, 256> ready; // filled by the kernel up to the count it returns
    const int got = ::epoll_wait(poller_, ready.data(), static_cast<int>(ready.size()), timeout);
    if (got < 0)
        return -1; // errno as epoll_wait left it, as GLib expects of a poll
    own->revents = 0;
    wakeup->revents = 0;
    int sockets = 0;
    for (int i = 0; i < got; ++i) {
        if (ready[i].data.u64 == wakeupTag)
            wakeup->revents = G_IO_IN; // GLib reads it when it checks
        else
            ready[sockets++] = ready[i];
    }
    if (sockets > 0) {
        gather(ready.data(), sockets);
        own->revents = G_IO_IN;
    }
    return (own->revents != 0 ? 1 : 0) + (wakeup->revents != 0 ? 1 : 0);
}

bool ReadinessEngine::setAndWakeupAlone(_GPollFD* fds, unsigned int count, _GPollFD*& own, _GPollFD*& wakeup) const
{
    // GLib waits on its wake-up descriptor whenever it waits on the set's (same priority),
    // so two descriptors, one of them the set's, are the set and that wake-up.
    if (count != 2 || poller_ < 0)
        return false;
    const bool first = fds[0].fd == poller_;
    own = first ? &fds[0] : &fds[1];
    wakeup = first ? &fds[1] : &fds[0];
    return own->fd == poller_ && (own->events & G_IO_IN) != 0 && wakeup->events == G_IO_IN;
}

bool ReadinessEngine::adoptWakeup(int fd)
{
    if (wakeupFd_ >= 0)
        return wakeupFd_ == fd; // GLib's descriptor lives as long as its context
    // Level-triggered and never re-armed: it reports until GLib reads it.
    epoll_event entry{};
    entry.events = EPOLLIN;
    entry.data.u64 = wakeupTag;
    if (::epoll_ctl(poller_, EPOLL_CTL_ADD, fd, &entry) != 0)
        return false;
    wakeupFd_ = fd;
    return true;
}

void ReadinessEngine::gather(const epoll_event* ready, int count)
{
    // Posted now, the reports' messages wait for the set's turn of this loop pass, which
    // delivers them in its own pass; the sockets are armed again after it.
    const DeliveryPass::Holding held;
    ++delivering_;
    blockedReady_ = report(ready, count) || blockedReady_;
    --delivering_;
    gathered_ = true;
}

void ReadinessEngine::handOverGathered()
{
    gathered_ = false;
    DeliveryPass::handOverWaiting();
    applyReenabled();
    if (std::exchange(blockedReady_, false) && wakeBlocked_)
        wakeBlocked_();
}

void ReadinessEngine::onReady()
{
    {
        // Posted while the pass is current, the batch's notifications (and what their handlers
        // post in turn) are delivered right here rather than each through Qt's queue.
        DeliveryPass pass;
        ++delivering_;
        bool blockedReady = std::exchange(blockedReady_, false);
        if (!std::exchange(gathered_, false)) {
            std::array<epoll_event, 256> ready{};
            const int count = ::epoll_wait(poller_, ready.data(), static_cast<int>(ready.size()), 0);
            blockedReady = report(ready.data(), count) || blockedReady;
        }
        if (blockedReady && wakeBlocked_)
            wakeBlocked_();
        pass.deliver();
        --delivering_;
    }
    applyReenabled();
}

bool ReadinessEngine::report(const epoll_event* ready, int count)
{
    bool blockedReady = false;
    for (int i = 0; i < count; ++i) {
        const epoll_event& entry = ready[i];
        if (entry.data.u64 == wakeupTag)
            continue; // GLib's wake-up: its own poll reads it
        const auto handle = static_cast<SOCKET>(static_cast<std::uint32_t>(entry.data.u64));
        SocketRecord* socket = sockets_.find(handle);
        if (socket == nullptr)
            continue; // closed since
        // A one-shot report disarmed it; a lasting one is still armed, and reports also while
        // its notification waits for the re-enabling call, so only what the rules want now counts.
        const std::uint32_t armed = socket->lasting ? socket->armed : std::exchange(socket->armed, 0u);
        const std::uint32_t wanted = armed & (ruleEvents(*socket) | socket->blockedOn);
        blockedReady = blockedReady || (wanted & socket->blockedOn) != 0;
        const bool failed = (entry.events & (EPOLLERR | EPOLLHUP)) != 0;
        if (announces(*socket) && (wanted & EPOLLIN) != 0 && ((entry.events & EPOLLIN) != 0 || failed)) {
            // Readable with no close or error in sight: data is waiting, no need to look.
            const bool dataWaiting = (entry.events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) == 0;
            onReadable(handle, dataWaiting);
        }
        socket = sockets_.find(handle);
        if (socket != nullptr && announces(*socket) && (wanted & EPOLLOUT) != 0 &&
            ((entry.events & EPOLLOUT) != 0 || failed))
            onWritable(handle);
        socket = sockets_.find(handle);
        if (socket != nullptr)
            reenable(*socket); // armed for what is still wanted once the handlers have run
    }
    return blockedReady;
}

void ReadinessEngine::onReadable(SOCKET s, bool dataWaiting)
{
    SocketRecord& socket = *sockets_.find(s);
    if (socket.state == SocketState::Listening) {
        socket.readEnabled = false; // until accept is called
        notify(socket, FD_ACCEPT, 0);
        return;
    }
    char byte = 0;
    const ssize_t peeked = dataWaiting ? 1 : ::recv(socket.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        // Data first: FD_CLOSE only once everything before the close was received.
        socket.readEnabled = false; // until recv is called
        notify(socket, FD_READ, 0);
    } else if (peeked == 0) {
        socket.state = SocketState::PeerClosed;
        notify(socket, FD_CLOSE, 0);
    } else if (errno != EAGAIN) {
        socket.state = SocketState::PeerClosed;
        notify(socket, FD_CLOSE, winsockErrorFromErrno(errno));
    }
}

void ReadinessEngine::onWritable(SOCKET s)
{
    SocketRecord& socket = *sockets_.find(s);
    if (socket.state == SocketState::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) {
            socket.state = SocketState::Connected;
            notify(socket, FD_CONNECT, 0);
            notify(socket, FD_WRITE, 0);
        } else {
            socket.state = SocketState::Idle;
            notify(socket, FD_CONNECT, winsockErrorFromErrno(error));
        }
    } else if (socket.writeWanted) {
        socket.writeWanted = false;
        notify(socket, FD_WRITE, 0);
    }
}
