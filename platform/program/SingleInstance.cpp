// SingleInstance: a lock file says who runs, a local socket carries the "come forward" request.
#include "platform/program/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray activateRequest = "activate\n";
const QByteArray activateAnswer = "ok\n";
constexpr int askTimeoutMs = 2000;
constexpr int claimTimeoutMs = 6000;

// The user's private folder that Qt takes when XDG_RUNTIME_DIR is not set, <temp>/runtime-<user>,
// made when missing; empty (with a warning) when something else of that name stands there.
QString privateFolder()
{
    const passwd* const user = ::getpwuid(::getuid());
    const QString userName = user != nullptr ? QString::fromLocal8Bit(user->pw_name) : QString::number(::getuid());
    const QString folder = QDir::tempPath() + QStringLiteral("/runtime-") + userName;
    const QByteArray path = QFile::encodeName(folder);
    static_cast<void>(::mkdir(path.constData(), 0700));
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        qWarning("%s: not a folder of this user's own", path.constData());
        return {};
    }
    if ((info.st_mode & 077) != 0)
        static_cast<void>(::chmod(path.constData(), 0700));
    return folder;
}

QString runtimeFolder()
{
    // A relative XDG_RUNTIME_DIR is ignored, as the XDG rules ask: it would name a folder
    // under whatever folder the program was started in.
    const QByteArray given = qgetenv("XDG_RUNTIME_DIR");
    if (!given.isEmpty() && !given.startsWith('/'))
        return privateFolder();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QDir().mkpath(folder);
    return folder;
}

// A socket address holds a path of at most sizeof sun_path - 1 bytes.
bool fitsSocketAddress(const QString& path)
{
    return QFile::encodeName(path).size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path));
}

} // namespace

SingleInstance::SingleInstance(const QString& name)
{
    const QDir folder(runtimeFolder());
    const QString socketName = name + QStringLiteral(".socket");
    socketPath_ = folder.filePath(socketName);
    if (!fitsSocketAddress(socketPath_)) {
        // The same socket file, named through a descriptor of its folder: /proc/self/fd/<n>/
        // is short whatever the folder's own path, and each copy of the program opens its own.
        folder_ = ::open(QFile::encodeName(folder.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_ >= 0)
            socketPath_ = QStringLiteral("/proc/self/fd/%1/").arg(folder_) + socketName;
    }
    lock_ = std::make_unique<QLockFile>(folder.filePath(name + QStringLiteral(".lock")));
    // Only a lock whose process is gone is stale; a live holder keeps it however long it runs.
    lock_->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (server_ != nullptr)
        server_->close(); // removes the socket file before the lock goes (and before its folder's descriptor)
    if (folder_ >= 0)
        ::close(folder_);
}

SingleInstance::Claim SingleInstance::claimInstance()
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

qint64 SingleInstance::RunningProcessId() const
{
    qint64 pid = 0;
    return lock_->getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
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

void SingleInstance::setOnActivate(std::function<void()> onActivate)
{
    onActivate_ = std::move(onActivate);
    if (onActivate_ && pendingRequests_ > 0) {
        pendingRequests_ = 0;
        onActivate_();
    }
}
