// Which program holds a listening TCP port, as /proc shows it.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// The inodes of the sockets listening on `port` in one table of /proc/net/tcp or /proc/net/tcp6
// (header line included). Lines it cannot read are skipped; none found gives an empty list.
std::vector<std::uint64_t> listeningSocketInodes(const QByteArray& table, int port);

// The name (as /proc/<pid>/comm has it) of a process holding a socket that listens on TCP
// `port`, looked up under `proc`. Empty when no such socket is found or its holder cannot be
// seen (another user's process, without root).
QString portHolderName(int port, const QString& proc = QStringLiteral("/proc"));
