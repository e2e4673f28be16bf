// SingleInstance: a lock file says who runs, a local socket carries the "come forward" request.
#include "platform/program/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace {

const QByteArray activateRequest = "activate\n";
const QByteArray activateAnswer = "ok\n";
constexpr int askTimeoutMs = 2000;
constexpr int claimTimeoutMs = 6000;

QString runtimeFile(const QString& name)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

} // namespace

SingleInstance::SingleInstance(const QString& name)
    : socketPath_(runtimeFile(name + QStringLiteral(".socket"))),
      lock_(std::make_unique<QLockFile>(runtimeFile(name + QStringLiteral(".lock"))))
{
    // Only a lock whose process is gone is stale; a live holder keeps it however long it runs.
    lock_->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (server_ != nullptr)
        server_->close(); // removes the socket file before the lock goes
}

SingleInstance::Claim SingleInstance::ClaimInstance()
{
    const QDeadlineTimer deadline(claimTimeoutMs);
    do {
        if (lock_->tryLock(0)) {
            listen();
            return Claim::Claimed;
        }
        // The holder runs, or is still starting and not yet listening.
        if (askRunning())
            return Claim::Running;
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return Claim::NotAnswering;
}

bool SingleInstance::askRunning()
{
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(askTimeoutMs))
        return false;
    socket.write(activateRequest);
    const QDeadlineTimer deadline(askTimeoutMs);
    while (!socket.canReadLine() && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
    }
    return socket.canReadLine() && socket.readLine() == activateAnswer;
}

void SingleInstance::listen()
{
    // Holding the lock, any socket file there was left by a run that ended without closing it.
    QLocalServer::removeServer(socketPath_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] { acceptRequests(); });
    if (!server_->listen(socketPath_))
        qWarning("%s: %s", qPrintable(socketPath_), qPrintable(server_->errorString()));
}

void SingleInstance::acceptRequests()
{
    while (QLocalSocket* const client = server_->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, client, [this, client] { readRequest(*client); });
        readRequest(*client); // the request may have come with the connection
    }
}

void SingleInstance::readRequest(QLocalSocket& client)
{
    if (!client.canReadLine())
        return;
    if (client.readLine() == activateRequest) {
        // Answered at once, so the asking start can end even while this one is still starting.
        client.write(activateAnswer);
        client.flush();
        activate();
    }
    client.disconnectFromServer();
}

void SingleInstance::activate()
{
    if (onActivate_)
        onActivate_();
    else
        ++pendingRequests_;
}

void SingleInstance::SetOnActivate(std::function<void()> onActivate)
{
    onActivate_ = std::move(onActivate);
    if (onActivate_ && pendingRequests_ > 0) {
        pendingRequests_ = 0;
        onActivate_();
    }
}
