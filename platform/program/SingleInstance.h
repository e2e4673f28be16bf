// SingleInstance: one running copy of a program per user, found through a local socket in the user's runtime folder.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

class SingleInstance : public QObject
{
public:
    enum class Claim {
        Claimed,     // this process is the one instance now
        Running,     // another one runs and has been asked to come forward
        NotAnswering // another one holds the lock but does not answer
    };

    // `name` names the lock file and the socket (<runtime folder>/<name>.lock and .socket), the
    // same for every copy of the program. The runtime folder is $XDG_RUNTIME_DIR when that is an
    // absolute path (else the user's private folder under /tmp, as Qt makes it). A socket path
    // too long for a socket address is reached through a descriptor of the folder instead.
    explicit SingleInstance(const QString& name);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and listens, or asks the holder to come forward. A lock or socket left by
    // a run that ended without removing them (a crash, a kill) does not count. Waits at most a
    // few seconds, without an event loop.
    Claim claimInstance();

    // The process id of the copy that holds the lock (after Claim::Running, the one that came
    // forward), read from the lock file; 0 when it cannot be read.
    qint64 RunningProcessId() const;

    // Called for each later start that asked this instance to come forward; requests answered
    // before it was set are passed on when it is set.
    void setOnActivate(std::function<void()> onActivate);

    // The path the socket is listened on and asked at (a short one through /proc when the
    // folder's own would be too long).
    QString socketPath() const { return socketPath_; }

private:
    bool askRunning();
    void listen();
    void acceptRequests();
    void readRequest(QLocalSocket& client);
    void activate();

    int folder_ = -1; // the runtime folder, open while its socket is named through it
    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    std::function<void()> onActivate_;
    int pendingRequests_ = 0;
};
