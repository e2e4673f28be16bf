// Replacing a text file's content with POSIX calls, each one checked: beside the file and renamed, or in place.
#include "platform/profile/TextFileWrite.h"

#include "platform/profile/FileNameBytes.h"
#include "platform/profile/PosixFileCalls.h"
#include "platform/profile/TextFileRead.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int tempNameAttempts = 16;
constexpr int maxLinkHops = 40; // as the kernel follows at most

// An open descriptor, closed at the end of its scope unless closed (and checked) before.
class Descriptor
{
public:
    Descriptor(FileCalls& calls, int fd) : calls_(calls), fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            calls_.close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : calls_(other.calls_), fd_(std::exchange(other.fd_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // False when close reports that written data could not be stored.
    bool close() { return calls_.close(std::exchange(fd_, -1)) == 0; }

private:
    FileCalls& calls_;
    int fd_;
};

// Writes all of `bytes` at `offset`, going on after partial writes and interruptions.
bool writeAllAt(FileCalls& calls, int fd, const QByteArray& bytes, off_t offset)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = calls.pwrite(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done),
                                             offset + static_cast<off_t>(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// A new file "<path>.<random>" beside `path`, for this writer alone; invalid (errno set) when none can be made.
Descriptor createBeside(FileCalls& calls, const QByteArray& path, QByteArray& tempPath)
{
    for (int attempt = 0; attempt < tempNameAttempts; ++attempt) {
        tempPath = path + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        Descriptor temp(calls, calls.open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (temp.valid() || errno != EEXIST)
            return temp;
    }
    return Descriptor(calls, -1);
}

// Makes the rename last across a power loss. The new content is complete either way, and
// some file systems cannot sync a folder, so a failure here is no failed write.
void syncFolderOf(FileCalls& calls, const QByteArray& path)
{
    QByteArray folder = path;
    const Descriptor descriptor(calls, calls.open(::dirname(folder.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (descriptor.valid())
        static_cast<void>(calls.fsync(descriptor.get()));
}

// Fills the new file beside `path` and renames it over `path`; on failure it is removed.
bool replaceFrom(FileCalls& calls, Descriptor& temp, const QByteArray& tempPath, const QByteArray& path,
                 const QByteArray& content)
{
    struct stat old = {};
    const bool keepsMode = ::stat(path.constData(), &old) != 0 || calls.fchmod(temp.get(), old.st_mode & 07777) == 0;
    const bool written = keepsMode && writeAllAt(calls, temp.get(), content, 0) && calls.fsync(temp.get()) == 0;
    const bool closed = temp.close();
    if (!written || !closed || calls.rename(tempPath.constData(), path.constData()) != 0) {
        calls.unlink(tempPath.constData());
        return false;
    }
    syncFolderOf(calls, path);
    return true;
}

// Room on the disk for the file's first `size` bytes, its length (`oldSize`) unchanged, so
// that the write cannot meet a full disk half-way.
bool reserve(FileCalls& calls, int fd, qsizetype size, qsizetype oldSize)
{
    if (size == 0 || calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0)
        return true;
    if (errno != EOPNOTSUPP)
        return false;
    // File systems without that mode: reserve by growing the file (with zero bytes), and
    // cut it back to its length when even that fails.
    if (calls.posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0)
        return true;
    // The reservation has failed either way; a failed cut back leaves only zero bytes past the end.
    [[maybe_unused]] const int cut = calls.ftruncate(fd, static_cast<off_t>(oldSize));
    return false;
}

// Puts the old content back after a failed write in place; nothing more can be done if that fails too.
void restore(FileCalls& calls, int fd, const QByteArray& old)
{
    static_cast<void>(writeAllAt(calls, fd, old, 0) && calls.ftruncate(fd, static_cast<off_t>(old.size())) == 0);
    static_cast<void>(calls.fsync(fd));
}

bool writeInPlace(FileCalls& calls, const QByteArray& path, const QByteArray& content)
{
    Descriptor file(calls, calls.open(path.constData(), O_RDWR | O_CLOEXEC, 0));
    if (!file.valid())
        return false;
    const std::optional<QByteArray> old = ReadOpenFile(file.get(), calls);
    if (!old || !reserve(calls, file.get(), content.size(), old->size()))
        return false;
    // One write over the whole old length: a kill before the cut leaves the new text and
    // blank lines, never a piece of the old text behind the new one.
    QByteArray covering = content;
    if (old->size() > content.size())
        covering.append(QByteArray(old->size() - content.size(), '\n'));
    if (!writeAllAt(calls, file.get(), covering, 0) ||
        calls.ftruncate(file.get(), static_cast<off_t>(content.size())) != 0 || calls.fsync(file.get()) != 0) {
        restore(calls, file.get(), *old);
        return false;
    }
    return file.close();
}

// The folder part of a path ("." for a bare name).
QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// The file a path names through its symbolic links, also when the last link's target does
// not exist yet (a dangling link: the file is made at its target, the link stays); the path
// itself when nothing is there; nothing when the links do not end.
std::optional<QByteArray> targetOf(QByteArray path)
{
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        char resolved[PATH_MAX];
        if (::realpath(path.constData(), resolved) != nullptr)
            return QByteArray(resolved);
        struct stat status = {};
        if (errno != ENOENT || ::lstat(path.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path; // a new file, or one the write itself reports
        QByteArray link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.constData(), link.data(), static_cast<size_t>(link.size()));
        if (length < 0)
            return std::nullopt;
        link.truncate(length);
        path = link.startsWith('/') ? link : folderOf(path) + '/' + link;
    }
    return std::nullopt;
}

} // namespace

bool WriteTextFile(const QString& fileName, const QByteArray& content)
{
    return WriteTextFile(fileName, content, systemFileCalls());
}

bool WriteTextFile(const QString& fileName, const QByteArray& content, FileCalls& calls)
{
    // Through a symbolic link, the file it names is replaced, not the link.
    const std::optional<QByteArray> target = targetOf(FileNameBytes(fileName));
    if (!target)
        return false;
    const QByteArray& path = *target;
    if (::access(path.constData(), F_OK) == 0 && ::access(path.constData(), W_OK) != 0)
        return false; // a read-only file stays as it is
    QByteArray tempPath;
    Descriptor temp = createBeside(calls, path, tempPath);
    if (temp.valid())
        return replaceFrom(calls, temp, tempPath, path, content);
    // A folder that may not be written, with a file in it that may: no file can be made
    // beside it, so it is written in place.
    if (errno == EACCES || errno == EPERM)
        return writeInPlace(calls, path, content);
    return false;
}
