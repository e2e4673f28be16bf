// The profile functions and TIniFile on real files: reading and writing in place.
#include "platform/forms/IniFile.h"
#include "platform/profile/ProfileString.h"
#include "tests/support/CountingFileCalls.h"
#include "tests/support/FileContent.h"

#include "tests/support/QStringPrinter.h"
#include "tests/support/UnprivilegedScope.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the profile functions and TIniFile against one INI file in a temporary folder that is made
// anew for each test, and compares results byte for byte. A typical test puts raw content at
// `path`, calls the code under test, then looks at the file through `content()` or at one value
// through `read()`. The file does not exist until a test puts or writes it, so the tables that
// need a missing file remove it between cases. The later tests look past the content: a hard link,
// folder permissions and counted file calls show how the file is replaced, and that a refused
// write leaves it alone.
class ProfileTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Built from `dir`, so it must stay declared after it: members are initialised in the order of
    // declaration.
    QString path = dir.filePath(QStringLiteral("IDENT-SERVER.INI"));

    // ASSERT_TRUE returns from this helper only. A failed write marks the test as failed, but the
    // test body goes on.
    void put(const QByteArray& content) const { ASSERT_TRUE(WriteFile(path, content)); }
    QByteArray content() const { return FileContent(path); }
    QString read(const QString& section, const QString& key) const
    {
        // The marker tells a missing key from an empty one: `UserID=` gives an empty string, no
        // such key gives `<default>`. The size 1024 counts a terminator, so at most 1023
        // characters come back.
        return GetPrivateProfileString(section, key, QStringLiteral("<default>"), 1024, path);
    }
};

TEST_F(ProfileTest, ReadsTheValueOrTheDefault)
{
    // Longer than the 1024 that `read` allows, so the last case must get the first 1023 of the
    // 2000 characters.
    const QByteArray longValue(2000, 'v');
    // One file content, one lookup and the value expected. A CR alone ends a line just as CRLF and
    // LF do: `UserID=guest\rSystem=UNIX` holds two keys, so one case looks up UserID and gets
    // `guest`, and the next looks up System and gets `UNIX`.
    struct Case
    {
        const char* name;
        QByteArray file; // empty: no file at all
        const char* section;
        const char* key;
        QString value;
    } cases[] = {
        {"missing file", "", "Ident", "Active", "<default>"},
        {"missing section", "[Other]\r\nActive=1\r\n", "Ident", "Active", "<default>"},
        {"missing key", "[Ident]\r\nUserID=guest\r\n", "Ident", "Active", "<default>"},
        {"key of another section", "[Ident]\r\nUserID=a\r\n[Other]\r\nActive=1\r\n", "Ident", "Active", "<default>"},
        {"plain value", "[Ident]\r\nActive=1\r\nUserID=guest\r\n", "Ident", "UserID", "guest"},
        {"empty value", "[Ident]\r\nUserID=\r\n", "Ident", "UserID", ""},
        {"blanks kept", "[Ident]\r\nUserID=  \r\n", "Ident", "UserID", "  "},
        {"names in other case", "[IDENT]\r\nuserid=guest\r\n", "Ident", "UserID", "guest"},
        {"LF line ends, no end at all", "[Ident]\nSystem=UNIX", "Ident", "System", "UNIX"},
        {"comment is no key", "[Ident]\r\n;UserID=old\r\nUserID=new\r\n", "Ident", "UserID", "new"},
        {"lone CR ends a line", "[Ident]\r\nUserID=guest\rSystem=UNIX\r\n", "Ident", "UserID", "guest"},
        {"key after a lone CR", "[Ident]\r\nUserID=guest\rSystem=UNIX\r\n", "Ident", "System", "UNIX"},
        {"byte order mark", "\xEF\xBB\xBF[Ident]\r\nUserID=guest\r\n", "Ident", "UserID", "guest"},
        {"first of two sections", "[Ident]\r\nUserID=one\r\n[Ident]\r\nUserID=two\r\n", "Ident", "UserID", "one"},
        {"long value cut", "[Ident]\r\nUserID=" + longValue + "\r\n", "Ident", "UserID",
         QString::fromLatin1(longValue.left(1023))},
    };
    for (const Case& c : cases) {
        // Without this, a case with no file would read what the case before it left behind.
        QFile::remove(path);
        if (!c.file.isEmpty())
            put(c.file);
        EXPECT_EQ(read(QString::fromLatin1(c.section), QString::fromLatin1(c.key)), c.value) << c.name;
    }
}

TEST_F(ProfileTest, WritesOneKeyAndLeavesTheRestAlone)
{
    // One write into section Ident and the whole file expected after it. A new key goes after the
    // last key of its section, before blank lines that follow: with `Active=0`, a blank line and
    // `[Other]`, `UserID=u` lands right under `Active=0`. Lines that are written end in CRLF even
    // in a file with LF ends, while the other lines keep theirs. If the last line has no end, or
    // only a CR, it gets a full CRLF before anything is appended.
    struct Case
    {
        const char* name;
        QByteArray before; // empty: no file
        const char* key;
        const char* value;
        QByteArray after;
    } cases[] = {
        {"missing file", "", "Active", "0", "[Ident]\r\nActive=0\r\n"},
        {"missing section appended", "[Other]\r\nx=1\r\n", "Active", "1", "[Other]\r\nx=1\r\n[Ident]\r\nActive=1\r\n"},
        {"replaced where it stands", "[Ident]\r\nActive=0\r\nUserID=a\r\nSystem=UNIX\r\n", "UserID", "guest",
         "[Ident]\r\nActive=0\r\nUserID=guest\r\nSystem=UNIX\r\n"},
        {"added at the end of its section", "[Ident]\r\nActive=0\r\n\r\n[Other]\r\nUserID=x\r\n", "UserID", "u",
         "[Ident]\r\nActive=0\r\nUserID=u\r\n\r\n[Other]\r\nUserID=x\r\n"},
        {"same key elsewhere untouched", "[Other]\r\nActive=5\r\n[Ident]\r\nActive=0\r\n", "Active", "1",
         "[Other]\r\nActive=5\r\n[Ident]\r\nActive=1\r\n"},
        {"names in other case", "[IDENT]\r\nACTIVE=0\r\n", "Active", "1", "[IDENT]\r\nActive=1\r\n"},
        {"other lines kept byte for byte", "; note\n[Ident]\nActive=0\n[Other]\n x = y ", "System", "UNIX",
         "; note\n[Ident]\nActive=0\nSystem=UNIX\r\n[Other]\n x = y "},
        {"last line without end", "[Ident]\r\nActive=0", "UserID", "guest", "[Ident]\r\nActive=0\r\nUserID=guest\r\n"},
        {"empty value", "[Ident]\r\nUserID=guest\r\n", "UserID", "", "[Ident]\r\nUserID=\r\n"},
        {"last line ends in a lone CR", "[Ident]\r\nActive=1\r\nUserID=guest\r", "System", "UNIX",
         "[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n"},
        {"lone CR before a new section", "[Other]\r\nx=1\r", "Active", "1",
         "[Other]\r\nx=1\r\n[Ident]\r\nActive=1\r\n"},
        {"lone CR after a blank line", "[Ident]\r\nActive=1\r\n\r", "UserID", "u",
         "[Ident]\r\nActive=1\r\nUserID=u\r\n\r"},
        {"lone CR inside the file kept", "[Ident]\r\nUserID=guest\rSystem=UNIX\r\n", "UserID", "root",
         "[Ident]\r\nUserID=root\rSystem=UNIX\r\n"},
    };
    for (const Case& c : cases) {
        QFile::remove(path);
        if (!c.before.isEmpty())
            put(c.before);
        EXPECT_TRUE(WritePrivateProfileString(QStringLiteral("Ident"), QString::fromLatin1(c.key),
                                              QString::fromLatin1(c.value), path))
            << c.name;
        // Comparing the whole file, not just the key, catches a change to any other line.
        EXPECT_EQ(content(), c.after) << c.name;
    }
}

TEST_F(ProfileTest, FreshFileHoldsTheFourLinesInOrder)
{
    // Nothing has been put at `path`: the first write has to make both the file and the section,
    // and the next two add their keys in the order of the calls.
    const TIniFile ini(path);
    ini.WriteBool(QStringLiteral("Ident"), QStringLiteral("Active"), false);
    ini.WriteString(QStringLiteral("Ident"), QStringLiteral("UserID"), QStringLiteral("guest"));
    ini.WriteString(QStringLiteral("Ident"), QStringLiteral("System"), QStringLiteral("UNIX"));
    // Read while `ini` is still alive, so each write must have reached the file by itself, with no
    // flush or destructor needed.
    EXPECT_EQ(content(), QByteArray("[Ident]\r\nActive=0\r\nUserID=guest\r\nSystem=UNIX\r\n"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Ident"), QStringLiteral("UserID"), QString()), QStringLiteral("guest"));
    // The default is the opposite of the stored value, so `false` can only come from the
    // `Active=0` in the file.
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("Ident"), QStringLiteral("Active"), true));
}

TEST_F(ProfileTest, LoneCarriageReturnAtTheEndLeavesEveryKeyOnItsOwnLine)
{
    const TIniFile ini(path);
    // The program's exit: the three keys written back as read.
    const auto exitWrites = [&] {
        ini.WriteBool(QStringLiteral("Ident"), QStringLiteral("Active"), true);
        // Writes back whatever the reader returns. If the reader did not end the line at the lone
        // CR, the value would be `guest\rSystem=UNIX`, and a value with a line break is refused,
        // which TIniFile reports by throwing.
        ini.WriteString(QStringLiteral("Ident"), QStringLiteral("UserID"),
                        read(QStringLiteral("Ident"), QStringLiteral("UserID")));
        ini.WriteString(QStringLiteral("Ident"), QStringLiteral("System"), QStringLiteral("UNIX"));
    };
    // The last line ends in a CR alone. Adding `System=UNIX` directly behind it would leave the
    // two keys parted by that CR only, so the writer has to complete the line end first.
    put("[Ident]\r\nActive=1\r\nUserID=guest\r");
    // The first run mends the line end and adds System. The second finds all three keys in place
    // and must change nothing.
    for (int run = 0; run < 2; ++run) {
        exitWrites();
        EXPECT_EQ(content(), QByteArray("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n")) << "run " << run;
    }
    EXPECT_EQ(read(QStringLiteral("Ident"), QStringLiteral("UserID")), QStringLiteral("guest"));
    EXPECT_EQ(read(QStringLiteral("Ident"), QStringLiteral("System")), QStringLiteral("UNIX"));

    // A file that an earlier writer left with the two lines run together reads as two
    // keys again, so the exit writes go through instead of failing on a CR in the user ID.
    const QByteArray runTogether("[Ident]\r\nActive=1\r\nUserID=guest\rSystem=UNIX\r\n");
    put(runTogether);
    EXPECT_NO_THROW(exitWrites());
    // Each key is replaced where it stands and its own line end is kept, so the lone CR between
    // the two keys survives.
    EXPECT_EQ(content(), runTogether);
}

// Each case once made a written value read back as something else (most found by fuzzing).
TEST_F(ProfileTest, WrittenValuesReadBackAndRewriteToTheSameBytes)
{
    // Section, key and value are whole QStrings here because some hold NUL characters; the
    // explicit lengths given to fromUtf8 keep text behind a NUL from being dropped.
    struct Case
    {
        const char* name;
        QByteArray before;
        QString section;
        QString key;
        QString value;
    } cases[] = {
        {"lone CR ends the file", ".A\x01\\Z\\\xd3\r\r", QString::fromUtf8("\0\xd3", 2),
         QString(11, QChar(0xFFFD)) + u'Z', QString()},
        {"section name begins with U+FEFF", "", QString::fromUtf8("\t\xEF\xBB\xBF!\0", 6), QStringLiteral("!@z"),
         QString()},
        {"value begins with U+FEFF", "[Ident]\r\n", QStringLiteral("Ident"), QStringLiteral("UserID"),
         QString::fromUtf8("\xEF\xBB\xBFguest")},
        {"key ends in a no-break space", "[Ident]\r\n", QStringLiteral("Ident"), QString::fromUtf8("UserID\xC2\xA0"),
         QStringLiteral("guest")},
    };
    for (const Case& c : cases) {
        // Unlike in the tables above, an empty `before` is put as well and does not stand for a
        // missing file.
        put(c.before);
        ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, path)) << c.name;
        const QByteArray written = content();
        // Some of the values are empty, so the default matters: a key that was written but cannot
        // be found gives `<default>` instead of an empty string.
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, QStringLiteral("<default>"), 1024, path), c.value)
            << c.name;
        // The same write again must find the key it has just made. Were the name not recognised, a
        // second line would be added and the bytes would differ.
        ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, path)) << c.name;
        EXPECT_EQ(content(), written) << c.name;
    }
}

TEST_F(ProfileTest, WriteReplacesTheFileInsteadOfWritingIntoIt)
{
    put("[Ident]\r\nActive=0\r\n");
    const QString link = dir.filePath(QStringLiteral("link"));
    // The hard link is a second name for the same file. If the write puts a new file at `path`,
    // the link still shows `Active=0`; if it wrote into the old file, the link would show
    // `Active=1`.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_TRUE(
        WritePrivateProfileString(QStringLiteral("Ident"), QStringLiteral("Active"), QStringLiteral("1"), path));
    EXPECT_EQ(content(), QByteArray("[Ident]\r\nActive=1\r\n"));
    QFile old(link);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("[Ident]\r\nActive=0\r\n")); // the old file was never opened for writing
    // The two entries are the settings file and the link; a temporary file left over would be a
    // third.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);    // nothing left beside it
}

TEST_F(ProfileTest, RefusedWritesLeaveTheFileUnchanged)
{
    const QByteArray before("[Ident]\r\nActive=0\r\n");
    put(before);
    // Written as it is, this value would end its line early and add a section `[X]` to the file.
    EXPECT_FALSE(
        WritePrivateProfileString(QStringLiteral("Ident"), QStringLiteral("UserID"), QStringLiteral("a\r\n[X]"), path));
    // The line would become `User=ID=a`, in which the end of the name is no longer clear.
    EXPECT_FALSE(
        WritePrivateProfileString(QStringLiteral("Ident"), QStringLiteral("User=ID"), QStringLiteral("a"), path));
    // Keys the reader would take for a comment or a section line, and never find again.
    for (const QString& key : {QStringLiteral(";UserID"), QStringLiteral(" [UserID"), QString::fromUtf8("[\0\x06\\", 4),
                               QString::fromUtf8("\xEF\xBB\xBF[UserID")})
        EXPECT_FALSE(WritePrivateProfileString(QStringLiteral("Ident"), key, QStringLiteral("a"), path))
            << key.toStdString();
    // A missing folder is not created; the write reports failure.
    EXPECT_FALSE(WritePrivateProfileString(QStringLiteral("Ident"), QStringLiteral("UserID"), QStringLiteral("a"),
                                           dir.filePath(QStringLiteral("no/such/folder/X.INI"))));
    // One check for all the refusals above: if a single one had touched the file, it would show
    // here.
    EXPECT_EQ(content(), before);

    // Made outside the try block, since only the write is expected to throw.
    const TIniFile ini(dir.filePath(QStringLiteral("no/such/folder/X.INI")));
    try {
        ini.WriteString(QStringLiteral("Ident"), QStringLiteral("Active"), QStringLiteral("1"));
        ADD_FAILURE() << "no exception";
    } catch (const EIniFileException& error) {
        // The profile function returns false where TIniFile throws; the message must name the
        // file.
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + ini.FileName.toStdString());
    }
}

TEST_F(ProfileTest, PermissionsDecideWhetherAFileCanBeWritten)
{
    const QByteArray before("[Ident]\r\nActive=0\r\n");
    put(before);
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray file = QFile::encodeName(path);
    // With 0555 no new file can be made in the folder, which rules out replacing by rename. It
    // also lets another user enter the folder, which QTemporaryDir makes for its owner alone.
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);

    { // read-only file in a read-only folder
        UnprivilegedScope scope;
        // A process to which permission bits do not apply could write anyway, and the refusal
        // expected next would prove nothing.
        ASSERT_TRUE(scope.permissionsApply());
        EXPECT_FALSE(
            WritePrivateProfileString(QStringLiteral("Ident"), QStringLiteral("Active"), QStringLiteral("1"), path));
    }
    EXPECT_EQ(content(), before);

    // A writable file in a read-only folder is written in place.
    ASSERT_EQ(::chown(file.constData(), UnprivilegedScope::nobody, UnprivilegedScope::nobody), 0);
    {
        UnprivilegedScope scope;
        // The file now belongs to the unprivileged user, but the folder still takes no new file,
        // so writing into the existing one is the only way left.
        EXPECT_TRUE(
            WritePrivateProfileString(QStringLiteral("Ident"), QStringLiteral("Active"), QStringLiteral("1"), path));
    }
    EXPECT_EQ(content(), QByteArray("[Ident]\r\nActive=1\r\n"));

    // A file that may be written but not read is not emptied by a write of one key.
    ASSERT_EQ(::chmod(file.constData(), 0200), 0);
    {
        UnprivilegedScope scope;
        // Changing one key means keeping the other lines, which have to be read first. Taking the
        // failed read for an empty file would leave only the new key.
        EXPECT_FALSE(
            WritePrivateProfileString(QStringLiteral("Ident"), QStringLiteral("UserID"), QStringLiteral("a"), path));
    }
    // Read after the scope has ended, because mode 0200 gives even the owner no right to read.
    EXPECT_EQ(content(), QByteArray("[Ident]\r\nActive=1\r\n"));
    ::chmod(folder.constData(), 0700);
}

// Several keys in one read and one whole-file write: one rename for all of them, in their order; one that cannot be
// written, or a file that cannot be read through the calls, leaves the file as it was.
TEST_F(ProfileTest, SeveralKeysGoInOneWholeFileWrite)
{
    put("; mine\r\n[Ident]\r\nActive=0\r\n[Other]\r\nX=1\r\n");
    // Shared by all the writes below, so its counts add up over the whole test.
    CountingFileCalls calls;
    const QString ident = QStringLiteral("Ident");
    // Covers three kinds of change at once: Active is replaced, UserID and System are added before
    // `[Other]`, and Router becomes a new section at the end.
    EXPECT_TRUE(WriteProfileKeys({{ident, QStringLiteral("Active"), QStringLiteral("1")},
                                  {ident, QStringLiteral("UserID"), QStringLiteral("guest")},
                                  {ident, QStringLiteral("System"), QStringLiteral("UNIX")},
                                  {QStringLiteral("Router"), QStringLiteral("Port"), QStringLiteral("1")}},
                                 path, calls));
    EXPECT_EQ(content(), QByteArray("; mine\r\n[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n[Other]\r\nX=1\r\n"
                                    "[Router]\r\nPort=1\r\n"));
    EXPECT_EQ(calls.count("rename"), 1);
    EXPECT_EQ(calls.count("pwrite"), 1);
    EXPECT_GE(calls.count("pread"), 1); // the file was read through the calls too

    const QByteArray before = content();
    // The first key alone would be fine. The second is refused for its `=`, and Active must then
    // stay 1 as well: all keys or none.
    EXPECT_FALSE(WriteProfileKeys({{ident, QStringLiteral("Active"), QStringLiteral("0")},
                                   {ident, QStringLiteral("User=ID"), QStringLiteral("a")}},
                                  path, calls));
    EXPECT_EQ(content(), before);
    // From here on reading fails, and the write must give up rather than start from an empty file.
    calls.failing = "pread";
    EXPECT_FALSE(WriteProfileKeys({{ident, QStringLiteral("Active"), QStringLiteral("0")}}, path, calls));
    EXPECT_EQ(content(), before);
    // Still the one rename of the first write: neither refused call got as far as replacing the
    // file.
    EXPECT_EQ(calls.count("rename"), 1);
}

} // namespace
