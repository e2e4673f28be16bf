// The whole-file write through its file calls: each failing call leaves the old file and reports the write, and the
// calls come in the order that makes the new content last before it replaces the old.
#include "platform/profile/PosixFileCalls.h"
#include "platform/profile/TextFileWrite.h"
#include "tests/support/FileContent.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The system's calls, noted in order ("fsync 7", "rename"); the calls named in `failing` fail
// with `error` instead (a failing close still closes), every time, or only the first time with
// `failOnce`. With `refuseNewFiles`, no file can be made, as in a folder that may not be
// written, so the write goes in place.
class FailingFileCalls : public PosixFileCalls
{
public:
    std::set<std::string> failing;
    int error = EIO;
    bool failOnce = false;
    bool refuseNewFiles = false;
    std::vector<std::string> calls;

    int open(const char* path, int flags, mode_t mode) override
    {
        if (refuseNewFiles && (flags & O_CREAT) != 0)
            return fail("open", EACCES);
        const int fd = PosixFileCalls::open(path, flags, mode);
        note("open", fd);
        return fd;
    }
    ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override
    {
        return note("pwrite", fd) ? fail("pwrite", error) : PosixFileCalls::pwrite(fd, buffer, size, offset);
    }
    int fsync(int fd) override { return note("fsync", fd) ? fail("fsync", error) : PosixFileCalls::fsync(fd); }
    int close(int fd) override
    {
        const int closed = PosixFileCalls::close(fd);
        return note("close", fd) ? fail("close", error) : closed;
    }
    int ftruncate(int fd, off_t length) override
    {
        return note("ftruncate", fd) ? fail("ftruncate", error) : PosixFileCalls::ftruncate(fd, length);
    }
    int fallocate(int fd, int mode, off_t offset, off_t length) override
    {
        return note("fallocate", fd) ? fail("fallocate", error) : PosixFileCalls::fallocate(fd, mode, offset, length);
    }
    int posix_fallocate(int fd, off_t offset, off_t length) override
    {
        return note("posix_fallocate", fd) ? error : PosixFileCalls::posix_fallocate(fd, offset, length);
    }
    int rename(const char* from, const char* to) override
    {
        return note("rename", -1) ? fail("rename", error) : PosixFileCalls::rename(from, to);
    }

    // Where `call` on `fd` (any descriptor for -1) first comes in the noted calls; -1 when it never does.
    int indexOf(const std::string& call, int fd = -1) const
    {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == call || (fd < 0 && calls[i].rfind(call + ' ', 0) == 0) ||
                calls[i] == call + ' ' + std::to_string(fd))
                return static_cast<int>(i);
        }
        return -1;
    }
    // The descriptor the first open gave (the new file beside, or the file itself in place).
    int firstOpened() const
    {
        const int at = indexOf("open");
        return at < 0 ? -1 : std::stoi(calls[static_cast<std::size_t>(at)].substr(5));
    }

private:
    // Notes the call; true when it is the one to fail.
    bool note(const std::string& call, int fd)
    {
        calls.push_back(fd < 0 ? call : call + ' ' + std::to_string(fd));
        if (!failing.contains(call))
            return false;
        if (failOnce)
            failing.erase(call);
        return true;
    }
    int fail(const std::string& call, int code)
    {
        if (call == "open")
            calls.push_back("open refused");
        errno = code;
        return -1;
    }
};

const QByteArray oldContent = "[Ident]\r\nActive=1\r\nUserID=before\r\nSystem=UNIX\r\n";
const QByteArray newContent = "[Ident]\r\nActive=0\r\nUserID=after\r\nSystem=OTHER\r\n[More]\r\nKey=value\r\n";

class TextFileWriteCalls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(oldContent), oldContent.size());
    }
    QByteArray content() const { return FileContent(path); }
    QStringList filesInFolder() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("ident-server.INI"));
    FailingFileCalls calls;
};

TEST_F(TextFileWriteCalls, AFailingCallReportsTheWriteAndLeavesTheOldFile)
{
    const struct
    {
        const char* failing;
        bool inPlace;
        int error;
    } cases[] = {
        {"fsync", false, EIO},       // the new file's content never reached the disk
        {"close", false, EIO},       // a late write error (NFS, a full quota) only shows at the close
        {"pwrite", false, ENOSPC},   // a full disk half-way
        {"rename", false, EXDEV},    // the new file could not take the old one's place
        {"fallocate", true, ENOSPC}, // no room for the new content: nothing of the old is touched
        {"fsync", true, EIO},        {"pwrite", true, ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + (c.inPlace ? " in place" : " beside"));
        calls = FailingFileCalls{};
        calls.failing = {c.failing};
        calls.error = c.error;
        calls.refuseNewFiles = c.inPlace;
        EXPECT_FALSE(WriteTextFile(path, newContent, calls));
        EXPECT_NE(calls.indexOf(c.failing), -1) << "the call was never made";
        EXPECT_EQ(content(), oldContent);
        EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("ident-server.INI")}) << "no new file is left behind";
    }
}

TEST_F(TextFileWriteCalls, BesideTheNewFileIsSyncedAndClosedBeforeItTakesTheOldOnesPlace)
{
    ASSERT_TRUE(WriteTextFile(path, newContent, calls));
    EXPECT_EQ(content(), newContent);
    const int temp = calls.firstOpened();
    ASSERT_GE(temp, 0);
    const int written = calls.indexOf("pwrite", temp);
    const int synced = calls.indexOf("fsync", temp);
    const int closed = calls.indexOf("close", temp);
    const int renamed = calls.indexOf("rename");
    ASSERT_NE(written, -1);
    EXPECT_LT(written, synced);
    EXPECT_LT(synced, closed);
    EXPECT_LT(closed, renamed);
    // Then the folder, so that the rename itself lasts.
    const auto folderSync = std::find_if(calls.calls.begin() + renamed, calls.calls.end(),
                                         [](const std::string& call) { return call.rfind("fsync ", 0) == 0; });
    EXPECT_NE(folderSync, calls.calls.end());
}

TEST_F(TextFileWriteCalls, InPlaceTheRoomIsReservedBeforeTheFirstByteAndSyncedBeforeTheClose)
{
    calls.refuseNewFiles = true;
    ASSERT_TRUE(WriteTextFile(path, newContent, calls));
    EXPECT_EQ(content(), newContent);
    const int file = calls.indexOf("open");
    ASSERT_NE(file, -1);
    const int reserved = calls.indexOf("fallocate");
    const int written = calls.indexOf("pwrite");
    ASSERT_NE(reserved, -1) << "no room reserved";
    EXPECT_LT(reserved, written);
    const int cut = calls.indexOf("ftruncate");
    const int synced = calls.indexOf("fsync");
    EXPECT_LT(written, cut);
    EXPECT_LT(cut, synced);
    EXPECT_LT(synced, calls.indexOf("close"));
}

// An interrupted write is no failed one: it is made again, beside and in place alike.
TEST_F(TextFileWriteCalls, AnInterruptedWriteIsMadeAgain)
{
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "beside");
        calls = FailingFileCalls{};
        calls.failing = {"pwrite"};
        calls.error = EINTR;
        calls.failOnce = true;
        calls.refuseNewFiles = inPlace;
        EXPECT_TRUE(WriteTextFile(path, newContent, calls));
        EXPECT_EQ(content(), newContent);
        EXPECT_EQ(std::count_if(calls.calls.begin(), calls.calls.end(),
                                [](const std::string& call) { return call.rfind("pwrite", 0) == 0; }),
                  2);
        ASSERT_TRUE(WriteTextFile(path, oldContent)); // as the next case expects
    }
}

// Where the file system has no reservation that keeps the length, the room is reserved by
// growing the file; when even that fails, the write fails with the old content whole.
TEST_F(TextFileWriteCalls, InPlaceWithoutTheKeepSizeReservationTheFileIsGrownFirst)
{
    calls.refuseNewFiles = true;
    calls.failing = {"fallocate"};
    calls.error = EOPNOTSUPP;
    ASSERT_TRUE(WriteTextFile(path, newContent, calls));
    EXPECT_EQ(content(), newContent);
    const int grown = calls.indexOf("posix_fallocate");
    ASSERT_NE(grown, -1);
    EXPECT_LT(grown, calls.indexOf("pwrite"));

    ASSERT_TRUE(WriteTextFile(path, oldContent));
    calls = FailingFileCalls{};
    calls.refuseNewFiles = true;
    calls.failing = {"fallocate", "posix_fallocate"};
    calls.error = EOPNOTSUPP;
    EXPECT_FALSE(WriteTextFile(path, newContent, calls));
    EXPECT_EQ(calls.indexOf("pwrite"), -1);
    EXPECT_EQ(content(), oldContent);
}

// A rewrite keeps who may read the file: settings of mode 0600 do not come back readable by all.
TEST_F(TextFileWriteCalls, ARewriteKeepsTheFilesMode)
{
    const QByteArray file = QFile::encodeName(path);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(file.constData(), mode), 0);
        ASSERT_TRUE(WriteTextFile(path, newContent, calls));
        struct stat status = {};
        ASSERT_EQ(::stat(file.constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(content(), newContent);
    }
}

} // namespace
