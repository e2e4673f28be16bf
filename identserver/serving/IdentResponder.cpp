// The ident responder: accepts, keeps each connection within its deadline and the caps, answers each query once.
#include "identserver/serving/IdentResponder.h"

#include "platform/winsock/DescriptorLimit.h"
#include "platform/winsock/SocketAddress.h"
#include "protocol/IdentProtocol.h"
#include "sockets/Sockets.h"

#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Descriptors kept back from serving for the program itself (display connection, event loop).
constexpr std::size_t reservedDescriptors = 64;
constexpr std::size_t highestConnectionLimit = 8192;
constexpr int acceptBurst = 32;
// WinSock 2's SOMAXCONN: the longest listen queue the system allows (Linux cuts it to
// net.core.somaxconn). A burst of askers (an IRC server taking many users at once) must not
// find the queue full: the system drops connections beyond it, and each costs a SYN retry.
constexpr int longestListenQueue = 0x7fffffff;

std::size_t connectionLimitFor(std::size_t descriptors)
{
    if (descriptors == 0 || descriptors <= 2 * reservedDescriptors)
        return reservedDescriptors;
    return std::min(descriptors - reservedDescriptors, highestConnectionLimit);
}

} // namespace

// While alive, the responder's activity is `now`; the one before comes back at the end.
class IdentResponder::ActivityScope
{
public:
    ActivityScope(Activity& current, Activity now) : current_(current), previous_(std::exchange(current, now)) {}
    ~ActivityScope() { current_ = previous_; }
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;

private:
    Activity& current_;
    Activity previous_;
};

IdentResponder::IdentResponder(TSockets& sockets, QObject* parent)
    : QObject(parent), connectionLimit(connectionLimitFor(DescriptorLimit())), sockets_(sockets),
      deadlineTimer_(new QTimer(this)), acceptTimer_(new QTimer(this))
{
    deadlineTimer_->setSingleShot(true);
    acceptTimer_->setSingleShot(true);
    connect(deadlineTimer_, &QTimer::timeout, this, [this] { closeOverdueConnections(); });
    connect(acceptTimer_, &QTimer::timeout, this, [this] { resumeAccepting(); });
}

// ---- the component's calls ----

void IdentResponder::listen()
{
    const ActivityScope scope(activity_, Activity::Starting);
    sockets_.SListen();
}

void IdentResponder::cancelListen()
{
    const ActivityScope scope(activity_, Activity::Stopping);
    sockets_.CancelListen();
}

SOCKET IdentResponder::accept()
{
    const ActivityScope scope(activity_, Activity::Accepting);
    return sockets_.SAccept();
}

// ---- start and stop ----

bool IdentResponder::start()
{
    acceptPaused_ = false;
    acceptTimer_->stop();
    startFailed_ = false;
    sockets_.Backlog = longestListenQueue;
    listen();
    if (!startFailed_)
        return true;
    stop(); // the socket that the failed start left open
    return false;
}

void IdentResponder::stop()
{
    acceptTimer_->stop();
    acceptPaused_ = false;
    if (sockets_.FListenSocket < 0 || activity_ == Activity::Stopping)
        return;
    cancelListen();
}

void IdentResponder::listeningFailed(int Error, const std::string& Msg)
{
    // One start that fails at several steps says so once.
    if (activity_ == Activity::Starting && std::exchange(startFailed_, true))
        return;
    reportingFailure_ = true;
    if (OnFailure)
        OnFailure(Error, Msg);
    reportingFailure_ = false;
    // While starting, Start itself closes what it opened once SListen has returned.
    if (activity_ != Activity::Starting)
        stop();
}

// ---- accepting ----

void IdentResponder::sessionAvailable(SOCKET Socket)
{
    // A notification still queued for a listening socket already closed, or one that
    // arrives while accepting rests or a failure is being shown, takes nothing.
    if (Socket != sockets_.FListenSocket || acceptPaused_ || reportingFailure_)
        return;
    // Under a burst, taking several waiting connections per notification keeps the queue short.
    // Out of descriptors, one per notification: what the others have sent is read in between,
    // before the next accept makes room again.
    for (int taken = 0; taken < acceptBurst; ++taken) {
        if (!acceptConnection() || acceptPaused_ || roomMade_ || sockets_.FListenSocket != Socket)
            break;
    }
}

bool IdentResponder::acceptConnection()
{
    roomMade_ = false;
    SOCKET socket = accept();
    // Out of descriptors, a connection has given way (OutOfDescriptors): the waiting one takes its descriptor.
    if (socket < 0 && roomMade_)
        socket = accept();
    if (socket < 0)
        return false;
    // The asker's, since the accept; the key under which its connections are counted. An IPv4
    // asker reaching the socket that takes both families reads as its IPv4 address.
    const std::string address = addressText(sockets_.FAddress);
    table_.add(socket, address, Clock::now() + queryDeadline, qFromBigEndian(portOf(sockets_.FAddress)));
    while (table_.size() > connectionLimit)
        makeRoom();
    armDeadlineTimer();
    return true;
}

void IdentResponder::outOfDescriptors()
{
    // The connection that gives way hands its descriptor back for the one waiting, at once: a
    // queue of silent connections drains as fast as they are accepted, not one per pause.
    if (!table_.empty()) {
        makeRoom();
        roomMade_ = true;
        return;
    }
    // The descriptors are held elsewhere in the program: accepting rests a moment instead of
    // retrying at once (the listening socket stays readable meanwhile).
    pauseAccepting();
}

void IdentResponder::pauseAccepting()
{
    acceptPaused_ = true;
    acceptTimer_->start(acceptPause);
}

void IdentResponder::resumeAccepting()
{
    acceptPaused_ = false;
    if (sockets_.FListenSocket >= 0)
        acceptConnection(); // also lets the next accept notification come
}

// ---- serving ----

void IdentResponder::dataAvailable(SOCKET Socket)
{
    ConnectionTable::Connection* connection = table_.find(Socket);
    if (connection == nullptr)
        return; // a notification still queued for a connection already closed
    const int received = sockets_.receiveOn(Socket, connection->query);
    if (received == SOCKET_ERROR) {
        closeConnection(Socket, Outcome::ClosedByAsker); // a reset
        return;
    }
    if (received > 0)
        table_.heard(Socket);
    serve(Socket, ExamineQuery(connection->query, received == 0));
}

void IdentResponder::sessionClosed(SOCKET Socket)
{
    const ConnectionTable::Connection* connection = table_.find(Socket);
    if (connection == nullptr)
        return;
    serve(Socket, ExamineQuery(connection->query, true));
}

void IdentResponder::serve(SOCKET Socket, const QueryOutcome& outcome)
{
    switch (outcome.step) {
    case QueryOutcome::Step::Wait:
        return;
    case QueryOutcome::Step::Answer: {
        if (onlyConnectedHosts && !askerConnected(Socket, table_.find(Socket)->address, outcome.asked)) {
            sendReply(Socket, outcome.asked, true);
            closeConnection(Socket, Outcome::NotConnected, outcome.asked);
            return;
        }
        const bool named = sendReply(Socket, outcome.asked);
        const Outcome answered = named ? Outcome::Answered : Outcome::AnsweredNoUser;
        closeConnection(Socket, outcome.asked ? answered : Outcome::Malformed, outcome.asked);
        return;
    }
    case QueryOutcome::Step::Drop:
        closeConnection(Socket, Outcome::ClosedByAsker);
        return;
    }
}

bool IdentResponder::askerConnected(SOCKET Socket, const std::string& asker, const std::optional<PortPair>& asked)
{
    // The ident connection's own end gives the port that does not count and, for the exact
    // look at the pair asked, the local address of the user's connection to the asker.
    SOCKADDR_STORAGE local{};
    int length = sizeof local;
    if (sockets_.winsock().getsockname(Socket, &local, &length) != 0)
        return false;
    std::optional<ConnectedHosts::Named> named;
    if (asked)
        named = ConnectedHosts::Named{addressText(local), asked->first, asked->second};
    return hosts().connectedTo(asker, qFromBigEndian(portOf(local)), named);
}

ConnectedHosts& IdentResponder::hosts()
{
    if (!hosts_)
        hosts_.emplace();
    return *hosts_;
}

bool IdentResponder::sendReply(SOCKET Socket, const std::optional<PortPair>& asked, bool refused)
{
    if (refused) {
        if (asked)
            BuildErrorReply(reply_, *asked, "NO-USER");
        else
            BuildErrorReply(reply_, sockets_.GetPeerPort(Socket), sockets_.GetLocalPort(Socket), "NO-USER");
        sockets_.sendOn(Socket, reply_);
        return false;
    }
    const Identity identity = OnIdentity ? OnIdentity() : Identity{};
    // The pair asked for, else the ident connection's own: the asker's port, then ours.
    if (asked) {
        BuildReply(reply_, *asked, identity.system, identity.userId);
    } else {
        const std::string first = sockets_.GetPeerPort(Socket);
        const std::string second = sockets_.GetLocalPort(Socket);
        BuildReply(reply_, first, second, identity.system, identity.userId);
    }
    // A failed send ends this connection only; it is closed right after in any case.
    sockets_.sendOn(Socket, reply_);
    return NamesUser(identity.system, identity.userId);
}

void IdentResponder::makeRoom()
{
    // A host beyond its share pays first: many askers from one host (a burst of lookups)
    // are served whole while there is room, but a flood from it cannot push others out.
    if (const auto crowding = table_.oldestBeyondShare(addressShare)) {
        closeConnection(*crowding, Outcome::ClosedUnderPressure);
        return;
    }
    if (const auto leastActive = table_.leastActive())
        closeConnection(*leastActive, Outcome::ClosedUnderPressure);
}

void IdentResponder::closeConnection(SOCKET Socket, Outcome outcome, const std::optional<PortPair>& asked)
{
    const ConnectionTable::Connection* connection = table_.find(Socket);
    if (connection == nullptr)
        return;
    // Closed before the bookkeeping: the FIN then follows the reply while the asker is still
    // awake reading it, instead of waking it a second time.
    sockets_.closeGracefully(Socket);
    lookups_.record(outcome, connection->address, connection->port, asked);
    table_.remove(Socket);
    // The deadline timer stays as it is: stopped here, it would be started again by the next
    // accept, one lookup after another. When it comes, it finds nothing overdue and rests.
}

void IdentResponder::closeOverdueConnections()
{
    const Clock::time_point now = Clock::now();
    while (const auto overdue = table_.overdue(now))
        closeConnection(*overdue, Outcome::NoQueryInTime);
    armDeadlineTimer();
}

void IdentResponder::armDeadlineTimer()
{
    const auto next = table_.nextDeadline();
    if (!next) {
        deadlineTimer_->stop();
        return;
    }
    if (deadlineTimer_->isActive() && armedFor_ <= *next)
        return;
    armedFor_ = *next;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    deadlineTimer_->start(std::max(wait, 0ms));
}

// ---- failures ----

void IdentResponder::errorOccurred(SOCKET Socket, int Error, const std::string& Msg)
{
    switch (activity_) {
    case Activity::Accepting:
        if (Error == WSAEWOULDBLOCK)
            return; // the waiting connection went away before it was taken
        if (Error == WSAEMFILE) {
            outOfDescriptors();
            return;
        }
        listeningFailed(Error, Msg);
        return;
    case Activity::Starting:
    case Activity::Stopping:
        listeningFailed(Error, Msg);
        return;
    case Activity::Serving:
        break;
    }
    if (Socket >= 0 && Socket == sockets_.FListenSocket) {
        listeningFailed(Error, Msg);
        return;
    }
    // A failure of one served connection (a reset, an error notification) ends that
    // connection silently: no remote peer can stop the server or open boxes.
    closeConnection(Socket, Outcome::ClosedByAsker);
}
