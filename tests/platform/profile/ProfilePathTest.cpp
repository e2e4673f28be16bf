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

// Puts FIFOs, links, folders and an oversized file at settings paths in a temporary folder, calls
// the profile functions on them and checks both the answer and what then stands on disk. Paths are
// built as bytes for the system calls and turned into text for the profile functions. What was
// written is checked as raw bytes and also read back through the functions. The last test needs no
// files: it takes path bytes to text and back.
const QString section = QStringLiteral("Ident");
const QString key = QStringLiteral("UserID");

// No test here writes the text <default>, so getting it back means that the key was not found or
// the file was not read.
QString readKey(const QString& path)
{
    return GetPrivateProfileString(section, key, QStringLiteral("<default>"), 1024, path);
}

// Goes round the profile reader, so that a mistake shared by reader and writer cannot hide in a
// check of the written bytes.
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
             // The key at the front is a good one, so a reader that ignored the size would return
             // guest instead of the default.
             ASSERT_TRUE(file.resize(ProfileFileLimit + 1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A slash would name a subfolder that does not exist: "link to /dev/full" becomes "link to
        // _dev_full".
        const QByteArray path = at(QByteArray(c.name).replace('/', '_').constData());
        c.make(path);
        struct stat before = {};
        // lstat looks at the link itself; stat would follow it to the device and miss a link that
        // was replaced by a file.
        ASSERT_EQ(::lstat(path.constData(), &before), 0);
        // Nobody holds the other end of the FIFO, so a plain blocking open for reading would hang
        // the test here.
        EXPECT_EQ(readKey(QString::fromLocal8Bit(path)), QStringLiteral("<default>"));
        EXPECT_FALSE(WritePrivateProfileString(section, key, QStringLiteral("visitor"), QString::fromLocal8Bit(path)));
        struct stat after = {};
        ASSERT_EQ(::lstat(path.constData(), &after), 0);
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
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("kept"))));

    ASSERT_EQ(::mkdir(at("kept").constData(), 0700), 0);
    ASSERT_TRUE(WritePrivateProfileString(section, key, QStringLiteral("visitor"), linkText));
    struct stat status = {};
    ASSERT_EQ(::lstat(link.constData(), &status), 0);
    // A new file renamed over the link's own path would show up here as a regular file.
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(bytesOf(at("kept/settings.INI")), "[Ident]\r\nUserID=visitor\r\n");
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
    // Far more than the 1024 that readKey passes, so a cut at such a size would show.
    const QString value(200000, u'v');
    const TIniFile settings(path);
    settings.WriteString(section, key, value);
    EXPECT_EQ(settings.ReadString(section, key, QString()), value);
}

TEST(FileNameBytes, AnyBytesComeBackFromTheirText)
{
    const QByteArray cases[] = {
        "/usr/bin/ident-server",
        "/home/m\xc3\xbcller/\xe2\x82\xac/\xf0\x9f\x98\x80", // valid UTF-8 of every length
        "/tmp/\xff\xfe/x",                                   // bytes that start no sequence
        "/tmp/\xc3",                                         // a sequence cut at the end
        "/tmp/\xc0\xaf",                                     // an overlong slash
        "/tmp/\xed\xa0\x80",                                 // an encoded surrogate
        "/tmp/\xf4\x90\x80\x80",                             // beyond U+10FFFF
        QByteArray("/tmp/\xed\xb3\xbf\xc3\xbf", 11),         // the escape's own code point, then valid UTF-8
    };
    for (const QByteArray& bytes : cases) {
        EXPECT_EQ(FileNameBytes(FileNameText(bytes)), bytes) << bytes.toHex().constData();
        // True only for valid UTF-8: fromUtf8 turns bad bytes into U+FFFD, so a lone C3 would come
        // back as EF BF BD. Valid names must read as ordinary text, with no escapes in them.
        if (QString::fromUtf8(bytes).toUtf8() == bytes) {
            EXPECT_EQ(FileNameText(bytes), QString::fromUtf8(bytes)) << bytes.toHex().constData();
        }
    }
}

} // namespace
