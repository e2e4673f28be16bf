// Reading a whole text file with the file calls, each one checked, after a look at what the name holds.
#include "platform/profile/TextFileRead.h"

#include "platform/profile/FileCalls.h"
#include "platform/profile/FileNameBytes.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Reads a file whole or gives nothing, never a part. ReadTextFile checks the name, then the opened
// descriptor, and ReadOpenFile gathers the bytes in chunks.
bool isRegularFile(int fd)
{
    struct stat status = {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

std::optional<QByteArray> ReadTextFile(const QString& fileName, qsizetype limit, FileCalls& calls)
{
    const QByteArray path = FileNameBytes(fileName);
    struct stat status = {};
    // Only ENOENT reads as empty; another error, such as EACCES, gives nothing, which stops
    // WriteProfileKeys from writing.
    if (::stat(path.constData(), &status) != 0)
        return errno == ENOENT ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
    if (!S_ISREG(status.st_mode) || status.st_size > limit)
        return std::nullopt;
    const int fd = calls.open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> content;
    if (isRegularFile(fd)) // else it changed between the look and the open
        content = ReadOpenFile(fd, calls, limit);
    calls.close(fd);
    return content;
}

std::optional<QByteArray> ReadOpenFile(int fd, FileCalls& calls, qsizetype limit)
{
    QByteArray content;
    char buffer[65536];
    for (;;) {
        // The offset is the count of bytes held, so short reads and EINTR retries leave no gap or
        // repeat.
        const ssize_t got = calls.pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return content;
        // Checked per chunk, as the file may grow after stat: with limit 10 and 8 bytes held, 2
        // more pass, 3 fail.
        if (content.size() + got > limit)
            return std::nullopt;
        content.append(buffer, got);
    }
}
