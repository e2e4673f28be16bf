// IdentResponder: the ident server's serving: listening, accepting, the connection table, deadlines and replies.
#pragma once

#include "identserver/serving/ConnectedHosts.h"
#include "identserver/serving/ConnectionTable.h"
#include "identserver/serving/RecentLookups.h"
#include "platform/messages/WinTypes.h"

#include <QObject>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class QTimer;
class TSockets;
struct PortPair;
struct QueryOutcome;

class IdentResponder : public QObject
{
public:
    // The texts a reply names, read anew for every reply.
    struct Identity
    {
        std::string system;
        std::string userId;
    };

    // Serves through `sockets`, which its owner keeps and whose events it forwards here.
    IdentResponder(TSockets& sockets, QObject* parent);

    // Bounds of serving. A connection that has not sent a query line within queryDeadline of
    // its accept is closed without a reply. Beyond connectionLimit connections (and when the
    // descriptors run out) one gives way: the oldest of an address holding more than
    // addressShare, so that one flooding host cannot crowd out the others; else the least
    // active (silent ones before those that have sent part of a query). When the descriptors
    // run out and no connection is left to give way, accepting rests for acceptPause.
    std::chrono::milliseconds queryDeadline{30000};
    std::chrono::milliseconds acceptPause{100};
    std::size_t connectionLimit = 0; // set from the descriptor limit at construction
    std::size_t addressShare = 256;
    // When set, a query gets its USERID reply only when this user holds an established
    // connection to the asker's host at the moment it is read (ConnectedHosts); any other gets
    // "<pair> : ERROR : NO-USER". The ident connections themselves, and every connection on
    // the listening port, do not count.
    bool onlyConnectedHosts = false;

    // The reply's texts; must be set before serving.
    std::function<Identity()> OnIdentity;
    // A failure of listening (the component's code and text), to be shown; serving stops after it.
    std::function<void(int Error, const std::string& Msg)> OnFailure;

    // Opens the listening socket. Returns false when a failure was reported (nothing listens
    // then); a Port that is no number leaves as the component's conversion failure.
    bool start();
    // Closes the listening socket; connections already accepted are still served.
    void stop();

    // The component's events.
    void sessionAvailable(SOCKET Socket);
    void dataAvailable(SOCKET Socket);
    void sessionClosed(SOCKET Socket);
    void errorOccurred(SOCKET Socket, int Error, const std::string& Msg);

    // Connections accepted and not yet closed.
    std::size_t servedConnections() const { return table_.size(); }
    // The table itself, for a look at who holds the connections.
    const ConnectionTable& connections() const { return table_; }
    // Every connection that ends, ends here once, with how it ended.
    RecentLookups& lookups() { return lookups_; }
    // Whether the kernel answers the check of onlyConnectedHosts here; asked once, when first needed.
    bool connectedHostsWork() { return hosts().available(); }

private:
    using Clock = ConnectionTable::Clock;

    // What the component is doing for the responder; decides what a failure it reports means.
    enum class Activity { Serving, Starting, Accepting, Stopping };
    class ActivityScope;

    // The component calls that report failures, each run as its activity.
    void listen();
    void cancelListen();
    SOCKET accept();

    void listeningFailed(int Error, const std::string& Msg);
    // Takes one waiting connection; false when none was taken.
    bool acceptConnection();
    // Accept has failed for want of descriptors: one connection gives way, else accepting rests.
    void outOfDescriptors();
    void pauseAccepting();
    void resumeAccepting();

    using Outcome = RecentLookups::Outcome;

    void serve(SOCKET Socket, const QueryOutcome& outcome);
    // Whether the asker passes the check of onlyConnectedHosts.
    bool askerConnected(SOCKET Socket, const std::string& asker, const std::optional<PortPair>& asked);
    ConnectedHosts& hosts();
    // Sends the reply (NO-USER when `refused`); false when it named no user.
    bool sendReply(SOCKET Socket, const std::optional<PortPair>& asked, bool refused = false);
    // Closes the connection that gives way for room (see connectionLimit).
    void makeRoom();
    // Closes a connection of the table and records how its lookup ended; nothing for another socket.
    void closeConnection(SOCKET Socket, Outcome outcome, const std::optional<PortPair>& asked = std::nullopt);
    void closeOverdueConnections();
    void armDeadlineTimer();

    TSockets& sockets_;
    ConnectionTable table_;
    RecentLookups lookups_;
    Activity activity_ = Activity::Serving;
    bool startFailed_ = false;
    bool acceptPaused_ = false;
    bool roomMade_ = false; // a connection gave way during the current accept
    bool reportingFailure_ = false;
    QTimer* deadlineTimer_ = nullptr;
    Clock::time_point armedFor_;
    QTimer* acceptTimer_ = nullptr;
    std::string reply_; // the reply being sent; its room is kept for the next
    std::optional<ConnectedHosts> hosts_;
};
