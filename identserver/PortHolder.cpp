// Finding the holder of a listening port: the socket's inode from the TCP tables, then the process whose descriptor
// names it.
#include "identserver/PortHolder.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>

#include <unistd.h>

namespace {

// The kernel's state number of a listening socket in the "st" column.
constexpr int listenState = 0x0A;
// Columns of a table line: sl, local_address, rem_address, st, ..., inode.
constexpr int localAddressColumn = 1;
constexpr int stateColumn = 3;
constexpr int inodeColumn = 9;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The port of a local address column ("0100007F:0071", "00000000000000000000000000000000:0071").
int portOfAddress(const QByteArray& address)
{
    const qsizetype colon = address.lastIndexOf(':');
    if (colon < 0)
        return -1;
    bool ok = false;
    const int port = address.mid(colon + 1).toInt(&ok, 16);
    return ok ? port : -1;
}

QString linkTarget(const QString& path)
{
    std::array<char, 64> target{};
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), target.size() - 1);
    return length > 0 ? QString::fromLatin1(target.data(), length) : QString();
}

// The process under `proc` one of whose descriptors is a socket among `inodes`; empty when none is seen.
QString holderOf(const std::vector<std::uint64_t>& inodes, const QString& proc)
{
    const QStringList processes = QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : processes) {
        bool numeric = false;
        pid.toUInt(&numeric);
        if (!numeric)
            continue;
        const QString fdFolder = proc + u'/' + pid + QStringLiteral("/fd");
        // Unreadable for another user's process without root: it lists nothing.
        const QStringList descriptors =
            QDir(fdFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& fd : descriptors) {
            const QString name = linkTarget(fdFolder + u'/' + fd); // "socket:[12345]" for a socket
            if (!name.startsWith(QStringLiteral("socket:[")) || !name.endsWith(u']'))
                continue;
            bool ok = false;
            const std::uint64_t inode = name.mid(8, name.size() - 9).toULongLong(&ok);
            if (ok && std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
                return QString::fromLocal8Bit(readAll(proc + u'/' + pid + QStringLiteral("/comm")).trimmed());
        }
    }
    return {};
}

} // namespace

std::vector<std::uint64_t> listeningSocketInodes(const QByteArray& table, int port)
{
    std::vector<std::uint64_t> inodes;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QList<QByteArray> columns = lines[i].simplified().split(' ');
        if (columns.size() <= inodeColumn)
            continue;
        bool stateOk = false;
        bool inodeOk = false;
        const int state = columns[stateColumn].toInt(&stateOk, 16);
        const std::uint64_t inode = columns[inodeColumn].toULongLong(&inodeOk);
        if (stateOk && inodeOk && state == listenState && inode != 0 &&
            portOfAddress(columns[localAddressColumn]) == port)
            inodes.push_back(inode);
    }
    return inodes;
}

QString portHolderName(int port, const QString& proc)
{
    std::vector<std::uint64_t> inodes;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        const std::vector<std::uint64_t> found =
            listeningSocketInodes(readAll(proc + QString::fromLatin1(table)), port);
        inodes.insert(inodes.end(), found.begin(), found.end());
    }
    if (inodes.empty())
        return {};
    return holderOf(inodes, proc);
}
