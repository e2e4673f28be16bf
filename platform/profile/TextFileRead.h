// Reading a whole text file through the file calls: a settings file by its name, or a file already open.
#pragma once

#include <QByteArray>
#include <QString>

#include <limits>
#include <optional>

class FileCalls;

// The file's bytes; empty when it does not exist (a dangling link included: a write makes its target), nothing when
// something is there that is no readable regular file of at most `limit` bytes. It is looked at before it is opened,
// and opened without waiting, so that a FIFO or a device is never opened for reading in a way that blocks.
std::optional<QByteArray> ReadTextFile(const QString& fileName, qsizetype limit, FileCalls& calls);

// All bytes of the open file `fd` from its start, going on after interruptions; nothing when a read fails or the
// file holds more than `limit` bytes.
std::optional<QByteArray> ReadOpenFile(int fd, FileCalls& calls,
                                       qsizetype limit = std::numeric_limits<qsizetype>::max());
