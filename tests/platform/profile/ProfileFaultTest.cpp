// Settings writes meeting faults: a write cut off half-way, a full disk, a kill at any moment.
#include "platform/profile/ProfileString.h"
#include "platform/profile/ProfileText.h"
#include "tests/support/FileContent.h"

#include "tests/support/QStringPrinter.h"
#include "tests/support/UnprivilegedScope.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qsizetype page = 4096;
constexpr int childReportMs = 20000;

// The two ways a settings file is written: a new file beside it renamed over it, or in
// place when the folder may not be written.
enum class Path { Beside, InPlace };

const char* name(Path path)
{
    return path == Path::Beside ? "beside" : "in place";
}

// A settings file as the program leaves it, with a section of notes behind it.
QByteArray settings(const QByteArray& userId, qsizetype noteLength)
{
    return "[Ident]\r\nActive=1\r\nUserID=" + userId +
           "\r\nSystem=UNIX\r\n[Notes]\r\nNote=" + QByteArray(noteLength, 'n') + "\r\n";
}

// The note length that makes the file exactly `size` bytes.
qsizetype noteFor(qsizetype size)
{
    return size - settings("guest", 0).size();
}

// For the in-place path the folder becomes read-only and, as root, the file nobody's; the
// write then runs as nobody (WriterScope), so that the folder's permissions apply.
class ReadOnlyFolder
{
public:
    ReadOnlyFolder(const QString& folder, const QString& file) : folder_(QFile::encodeName(folder))
    {
        if (::geteuid() == 0) {
            EXPECT_EQ(
                ::chown(QFile::encodeName(file).constData(), UnprivilegedScope::nobody, UnprivilegedScope::nobody), 0);
        }
        static_cast<void>(::chmod(folder_.constData(), 0555));
    }
    ~ReadOnlyFolder() { static_cast<void>(::chmod(folder_.constData(), 0700)); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    QByteArray folder_;
};

bool writeKey(Path path, const QString& key, const QString& value, const QString& file)
{
    std::optional<UnprivilegedScope> writer;
    if (path == Path::InPlace)
        writer.emplace();
    return WritePrivateProfileString(QStringLiteral("Ident"), key, value, file);
}

// Files that may be written stop growing at `bytes`, as a failing disk stops a write half-way.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending us
        const rlimit limited{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

class ProfileFaultTest : public ::testing::TestWithParam<Path>
{
protected:
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("settings"));
    QString path = folder + QStringLiteral("/IDENT-SERVER.INI");

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0); // nobody may reach the folder
    }
    void TearDown() override { ::chmod(QFile::encodeName(folder).constData(), 0700); }

    QStringList folderFiles() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }
};

TEST_P(ProfileFaultTest, WriteCutOffHalfWayLeavesTheOldFile)
{
    const QByteArray before = settings("guest", 2000);
    ASSERT_TRUE(WriteFile(path, before));
    std::optional<ReadOnlyFolder> readOnly;
    if (GetParam() == Path::InPlace)
        readOnly.emplace(folder, path);
    {
        const FileSizeLimit limit(static_cast<rlim_t>(before.size() + 500));
        EXPECT_FALSE(writeKey(GetParam(), QStringLiteral("UserID"), QString(3000, u'u'), path));
    }
    EXPECT_EQ(FileContent(path), before);
    EXPECT_EQ(folderFiles(), QStringList{QStringLiteral("IDENT-SERVER.INI")}); // no half-written file beside it

    // Without the limit the same write is done: the limit was the fault.
    EXPECT_TRUE(writeKey(GetParam(), QStringLiteral("UserID"), QString(3000, u'u'), path));
    EXPECT_EQ(FileContent(path), settings(QByteArray(3000, 'u'), 2000));
}

// Runs `work` in a child process with a mount namespace of its own and returns its report:
// empty when all held, "skip: ..." when there is no such namespace, otherwise what failed.
std::string inPrivateMounts(const std::function<std::string()>& work)
{
    int report[2];
    if (::pipe(report) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string said = "skip: no private mount namespace";
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            said = work();
        const bool reported = ::write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(reported ? 0 : 1);
    }
    ::close(report[1]);
    std::string said;
    pollfd readable{report[0], POLLIN, 0};
    char buffer[512];
    while (::poll(&readable, 1, childReportMs) == 1) {
        const ssize_t got = ::read(report[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    ::kill(child, SIGKILL); // in case it hangs; it has normally ended
    ::waitpid(child, nullptr, 0);
    return said;
}

// Fills the file system of `file` to the last byte.
bool fill(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const QByteArray block(page, 'f');
    ssize_t written = 0;
    for (int blocks = 0; blocks < 1024 && written >= 0; ++blocks)
        written = ::write(fd, block.constData(), block.size());
    const bool full = written < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

TEST_P(ProfileFaultTest, FullDiskLeavesTheOldFileAndReportsTheWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small file system of its own needs root";
    const Path writePath = GetParam();
    const std::string said = inPrivateMounts([&]() -> std::string {
        const QByteArray disk = QFile::encodeName(dir.path());
        if (::mount("tmpfs", disk.constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            return "skip: no tmpfs";
        // A file of exactly one page: any longer content needs room the disk does not have.
        const QByteArray before = settings("guest", noteFor(page));
        if (!QDir().mkpath(folder) || !WriteFile(path, before))
            return "setup failed";
        std::optional<ReadOnlyFolder> readOnly;
        if (writePath == Path::InPlace)
            readOnly.emplace(folder, path);
        const QString filler = dir.filePath(QStringLiteral("filler"));
        if (!fill(filler))
            return "the disk did not fill";
        if (writeKey(writePath, QStringLiteral("Extra"), QStringLiteral("1"), path))
            return "the write on a full disk was reported as done";
        if (FileContent(path) != before)
            return "the old file changed: " + FileContent(path).left(80).toStdString();
        if (folderFiles() != QStringList{QStringLiteral("IDENT-SERVER.INI")})
            return "a file was left beside it: " + folderFiles().join(u' ').toStdString();
        // With room again the same write is done: the full disk was the fault.
        QFile::remove(filler);
        if (!writeKey(writePath, QStringLiteral("Extra"), QStringLiteral("1"), path))
            return "the write failed with room on the disk";
        const QByteArray after = FileContent(path);
        if (ProfileValue(after, QStringLiteral("Ident"), QStringLiteral("Extra")) != QStringLiteral("1") ||
            ProfileValue(after, QStringLiteral("Notes"), QStringLiteral("Note")) != QString(noteFor(page), u'n'))
            return "the write with room did not land";
        return {};
    });
    if (said.starts_with("skip:"))
        GTEST_SKIP() << said;
    EXPECT_EQ(said, "") << name(writePath);
}

// Starts the writer helper on `file`, as nobody for the in-place path; its stdout is `ready`.
pid_t startWriter(Path path, const QString& file, const char* first, const char* second, int& ready)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return -1;
    const QByteArray fileName = QFile::encodeName(file);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        std::optional<UnprivilegedScope> writer;
        if (path == Path::InPlace)
            writer.emplace();
        ::execl(PROFILE_WRITER, PROFILE_WRITER, fileName.constData(), first, second, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    ready = pipeEnds[0];
    return child;
}

// The writer's first write is done.
bool waitReady(int ready)
{
    pollfd readable{ready, POLLIN, 0};
    char line[8] = {};
    return ::poll(&readable, 1, childReportMs) == 1 && ::read(ready, line, sizeof line) == 6;
}

// The old or the new content, or the new one with the blank lines that fill the rest of
// a longer old one until the file is cut to length.
bool oldOrNew(const QByteArray& content, const QByteArray& one, const QByteArray& other)
{
    for (const QByteArray& whole : {one, other}) {
        if (content.startsWith(whole) && content.mid(whole.size()).count('\n') == content.size() - whole.size())
            return true;
    }
    return false;
}

TEST_P(ProfileFaultTest, KillAtAnyMomentLeavesTheOldOrTheNewFile)
{
    // A short and a long user ID in turn, so that the file both grows and shrinks.
    const QByteArray shortId(8, 's');
    const QByteArray longId(1500, 'l');
    const QByteArray shortFile = settings(shortId, 1000);
    const QByteArray longFile = settings(longId, 1000);
    ASSERT_TRUE(WriteFile(path, shortFile));
    std::optional<ReadOnlyFolder> readOnly;
    if (GetParam() == Path::InPlace)
        readOnly.emplace(folder, path);
    for (int kill = 0; kill < 16; ++kill) {
        const auto delay = std::chrono::microseconds(kill * 250);
        int ready = -1;
        const pid_t writer = startWriter(GetParam(), path, shortId.constData(), longId.constData(), ready);
        ASSERT_GT(writer, 0);
        const bool started = waitReady(ready);
        ::close(ready);
        if (started)
            std::this_thread::sleep_for(delay);
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        ASSERT_TRUE(started) << "the writer did not start";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
        const QByteArray now = FileContent(path);
        ASSERT_TRUE(oldOrNew(now, shortFile, longFile))
            << name(GetParam()) << ", killed after " << delay.count() << " us: " << now.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ProfileFaultTest, ::testing::Values(Path::Beside, Path::InPlace),
                         [](const ::testing::TestParamInfo<Path>& param) {
                             return param.param == Path::Beside ? "Beside" : "InPlace";
                         });

} // namespace
