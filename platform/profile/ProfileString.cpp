// The profile functions: the profile text of the file's bytes, written back whole and safely.
#include "platform/profile/ProfileString.h"

#include "platform/posix/UniqueDescriptor.h"
#include "platform/profile/FileNameBytes.h"
#include "platform/profile/ProfileText.h"
#include "platform/profile/TextFileWrite.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isRegularFile(int fd)
{
    struct stat status = {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// The file's bytes; empty when it does not exist (a dangling link included: the write makes
// its target), nothing when something is there that is no readable regular file of at most
// ProfileFileLimit bytes. It is looked at before it is opened, and opened without waiting,
// so that a FIFO or a device is never opened for reading in a way that blocks.
std::optional<QByteArray> fileContent(const QString& fileName)
{
    const QByteArray path = FileNameBytes(fileName);
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0)
        return errno == ENOENT ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
    if (!S_ISREG(status.st_mode) || status.st_size > ProfileFileLimit)
        return std::nullopt;
    const UniqueDescriptor file(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0 || !isRegularFile(file.get()))
        return std::nullopt; // it changed between the look and the open
    QByteArray content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return content;
        if (content.size() + got > ProfileFileLimit)
            return std::nullopt;
        content.append(buffer, got);
    }
}

// The first `length` characters, without splitting a surrogate pair.
QString leftCharacters(const QString& text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

} // namespace

QString GetPrivateProfileString(const QString& section, const QString& key, const QString& defaultValue, int size,
                                const QString& fileName)
{
    const std::optional<QByteArray> content = fileContent(fileName);
    const std::optional<QString> value = content ? ProfileValue(*content, section, key) : std::nullopt;
    return leftCharacters(value.value_or(defaultValue), size > 0 ? size - 1 : 0);
}

bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                               const QString& fileName)
{
    // A file that cannot be read is not written either: its other lines would be lost.
    const std::optional<QByteArray> content = fileContent(fileName);
    if (!content)
        return false;
    const std::optional<QByteArray> written = ProfileWithValue(*content, section, key, value);
    return written && WriteTextFile(fileName, *written);
}
