// The profile functions on whatever a settings path meets: FIFOs, devices, huge files, links, names that are not UTF-8.
#include "platform/forms/IniFile.h"
#include "platform/profile/FileNameBytes.h"
#include "platform/profile/ProfileString.h"
#include "tests/support/FileContent.h"

#include "tests/support/QStringPrinter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

const QString section = QStringLiteral("Ident");
const QString key = QStringLiteral("UserID");

// The marker tells a missing key from one that is present but empty. The size of 1024 is ample for
// the short values read through here.
QString readKey(const QString& path)
{
    return GetPrivateProfileString(section, key, QStringLiteral("<default>"), 1024, path);
}

// Reads the file without the profile functions, so a fault shared by their reading and writing
// can't hide from a test.
QByteArray bytesOf(const QByteArray& path)
{
    return FileContent(QString::fromLocal8Bit(path));
}

class ProfilePath : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QByteArray at(const char* name) const { return QFile::encodeName(dir.filePath(QString::fromLatin1(name))); }
};

// What is no regular file of a sane size is read as missing, never waited on, and never written.
TEST_F(ProfilePath, OnlyARegularFileOfBoundedSizeIsReadAndTheRestIsNeverWritten)
{
    // Each kind fails differently if opened carelessly: a plain blocking open of a FIFO for
    // reading waits for a writer, and /dev/full yields zero bytes without end.
    const struct
    {
        const char* name;
        std::function<void(const QByteArray&)> make;
    } cases[] = {
        {"FIFO", [](const QByteArray& p) { ASSERT_EQ(::mkfifo(p.constData(), 0600), 0); }},
        {"link to /dev/full", [](const QByteArray& p) { ASSERT_EQ(::symlink("/dev/full", p.constData()), 0); }},
        {"directory", [](const QByteArray& p) { ASSERT_EQ(::mkdir(p.constData(), 0700), 0); }},
        {"file beyond the bound",
         [](const QByteArray& p) {
             QFile file(QString::fromLocal8Bit(p));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("[Ident]\r\nUserID=guest\r\n");
             // One byte over the limit is the smallest size to be refused. The valid UserID at the
             // start shows that the default comes from the size and not from a missing key.
             ASSERT_TRUE(file.resize(ProfileFileLimit + 1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A slash would make the name a path through folders that don't exist, so "link to
        // /dev/full" becomes "link to _dev_full".
        const QByteArray path = at(QByteArray(c.name).replace('/', '_').constData());
        // A failed ASSERT inside make leaves only the lambda, not the test; the lstat below stops
        // the test if nothing was created.
        c.make(path);
        struct stat before = {};
        // lstat describes the link itself, where stat would follow it to the device and miss a
        // link that was replaced.
        ASSERT_EQ(::lstat(path.constData(), &before), 0);
        EXPECT_EQ(readKey(QString::fromLocal8Bit(path)), QStringLiteral("<default>"));
        EXPECT_FALSE(WritePrivateProfileString(section, key, QStringLiteral("visitor"), QString::fromLocal8Bit(path)));
        struct stat after = {};
        ASSERT_EQ(::lstat(path.constData(), &after), 0);
        // The mode holds the file type besides the permissions, so a regular file renamed over the
        // FIFO, link or directory would show here.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

TEST_F(ProfilePath, ADanglingLinkIsWrittenAsANewFileAtItsTargetAndStaysALink)
{
    const QByteArray link = at("ident-server.INI");
    ASSERT_EQ(::symlink("kept/settings.INI", link.constData()), 0); // relative to the link's folder
    const QString linkText = QString::fromLocal8Bit(link);
    EXPECT_EQ(readKey(linkText), QStringLiteral("<default>"));
    EXPECT_FALSE(WritePrivateProfileString(section, key, QStringLiteral("visitor"), linkText)); // no such folder
    // The refused write must not create the missing folder on its way.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("kept"))));

    ASSERT_EQ(::mkdir(at("kept").constData(), 0700), 0);
    // Now only the file itself is missing, and the same write goes through.
    ASSERT_TRUE(WritePrivateProfileString(section, key, QStringLiteral("visitor"), linkText));
    struct stat status = {};
    ASSERT_EQ(::lstat(link.constData(), &status), 0);
    // Reading the key back can't prove this: a new file renamed over the link would give the same
    // value, but leave kept/settings.INI unwritten.
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(bytesOf(at("kept/settings.INI")), "[Ident]\r\nUserID=visitor\r\n");
    EXPECT_EQ(readKey(linkText), QStringLiteral("visitor"));
}

TEST_F(ProfilePath, ALinkToAFileIsWrittenAtItsTargetAndStaysALink)
{
    ASSERT_EQ(::mkdir(at("kept").constData(), 0700), 0);
    const QByteArray target = at("kept/settings.INI");
    const QByteArray before = "[Ident]\r\nUserID=guest\r\n";
    QFile file(QString::fromLocal8Bit(target));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(before), before.size());
    // Closing flushes QFile's buffer; until then the profile write might find an empty file and
    // have no guest line to replace.
    file.close();
    const QByteArray link = at("ident-server.INI");
    ASSERT_EQ(::symlink("kept/settings.INI", link.constData()), 0);
    const QString linkText = QString::fromLocal8Bit(link);

    ASSERT_TRUE(WritePrivateProfileString(section, key, QStringLiteral("visitor"), linkText));
    struct stat status = {};
    ASSERT_EQ(::lstat(link.constData(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link was replaced by a file";
    // The old value is replaced in its own line, with no second UserID or section added.
    EXPECT_EQ(bytesOf(target), "[Ident]\r\nUserID=visitor\r\n");
    EXPECT_EQ(readKey(linkText), QStringLiteral("visitor"));
}

TEST_F(ProfilePath, AFolderWhoseNameIsNotUtf8IsReadAndWrittenByItsOwnBytes)
{
    const QByteArray folder = at("tools-\xff\xfe");
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const QString path = FileNameText(folder + "/ident-server.INI");
    ASSERT_TRUE(WritePrivateProfileString(section, key, QStringLiteral("visitor"), path));
    EXPECT_EQ(bytesOf(folder + "/ident-server.INI"), "[Ident]\r\nUserID=visitor\r\n");
    EXPECT_EQ(readKey(path), QStringLiteral("visitor"));
}

TEST_F(ProfilePath, AValueOfAnyLengthReadsBackWhole)
{
    const QString path = dir.filePath(QStringLiteral("ident-server.INI"));
    // Far longer than the 1024 that readKey asks for, so a fixed buffer of that order would cut
    // it.
    const QString value(200000, u'v');
    const TIniFile settings(path);
    settings.WriteString(section, key, value);
    // With an empty default, a failed write or a lost key shows up as a mismatch.
    EXPECT_EQ(settings.ReadString(section, key, QString()), value);
}

} // namespace
