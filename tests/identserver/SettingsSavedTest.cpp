// The ident server's settings as they change: written a moment after each change, fields that stay one line, long
// values.
#include "identserver/IdentServer.h"

#include "tests/identserver/ServerFormFixture.h"
#include "tests/support/QStringPrinter.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Long enough for the write after a change on a loaded machine.
constexpr int saveWait = 10 * TIdentSettings::SaveDelayMilliseconds;

// Each test edits the form's fields and then compares the settings file byte for byte. The file
// changes in two ways: by a write that comes a short delay after an edit, which needs the event
// loop to run, and by a last write when form.reset() destroys the form. A file that does not exist
// reads as "<missing>".
class SettingsSaved : public ServerFormFixture
{
protected:
    // Callers pass the line with its \r\n, so a value that merely starts the same does not match:
    // "UserID=visitor\r\n" is not found in "UserID=visitor2\r\n".
    bool fileHolds(const QByteArray& line) const { return settings().contains(line); }
};

TEST_F(SettingsSaved, EachChangeIsWrittenAMomentAfterItWithoutWaitingForTheEnd)
{
    start();
    form->UserIDEdit->setText(QStringLiteral("visit"));
    form->UserIDEdit->setText(QStringLiteral("visitor"));
    // No event loop has run since the two edits, so a delayed write cannot have happened yet.
    EXPECT_EQ(settings(), "<missing>"); // not at each keystroke
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileHolds("UserID=visitor\r\n"); }, saveWait)) << settings().constData();
    // The whole file is compared, so the keys nobody edited must be there with their defaults.
    EXPECT_EQ(settings(), "[Ident]\r\nActive=0\r\nUserID=visitor\r\nSystem=UNIX\r\n");

    form->SystemEdit->setText(QStringLiteral("OTHER"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileHolds("System=OTHER\r\n"); }, saveWait));
    form->ActiveBtn->click(); // serving on a free port
    ASSERT_TRUE(form->ActiveBtn->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileHolds("Active=1\r\n"); }, saveWait));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(SettingsSaved, AFailingWriteIsShownOnceUntilAWriteSucceedsAgain)
{
    const QByteArray fifo = QFile::encodeName(path);
    // A plain blocking open of a FIFO waits for its other end, so the test would hang if loading
    // or saving did one.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0); // never read, never written
    start();
    form->UserIDEdit->setText(QStringLiteral("a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.boxes().size() == 1; }, saveWait));
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Unable to write to ") + path + u'.');
    form->UserIDEdit->setText(QStringLiteral("ab"));
    form->SystemEdit->setText(QStringLiteral("UNIX2"));
    // Absence cannot be waited for, so three delays pass to let the writes of both edits run.
    QTest::qWait(3 * TIdentSettings::SaveDelayMilliseconds); // those writes fail too, silently
    EXPECT_EQ(boxes.boxes().size(), 1u);

    // With the FIFO gone the next write can create a regular file, and that success arms the
    // message again.
    ASSERT_TRUE(QFile::remove(path));
    form->UserIDEdit->setText(QStringLiteral("abc"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileHolds("UserID=abc\r\n"); }, saveWait));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path)); // failing again: shown again
    form->UserIDEdit->setText(QStringLiteral("abcd"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.boxes().size() == 2; }, saveWait));
    form.reset(); // the end-of-run write still says so
    // The second failure was already shown, but the write at the form's end reports its own,
    // making three.
    EXPECT_EQ(boxes.boxes().size(), 3u);
}

TEST_F(SettingsSaved, LineBreaksAndNulNeverReachTheFieldsSoTheOtherKeysAreWrittenToo)
{
    start();
    QApplication::clipboard()->setText(QStringLiteral("visitor\r\n")); // copied from a terminal
    form->UserIDEdit->selectAll();
    form->UserIDEdit->paste();
    EXPECT_EQ(form->UserIDEdit->text(), QStringLiteral("visitor"));
    // Pasting and setText enter the field by different ways, so both are tried. Here LF, NUL and
    // CR drop out and the rest closes up to "UNIX".
    form->SystemEdit->setText(QStringLiteral("UN\nIX") + QChar(u'\0') + QStringLiteral("\r"));
    EXPECT_EQ(form->SystemEdit->text(), QStringLiteral("UNIX"));
    form.reset();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(settings(), "[Ident]\r\nActive=0\r\nUserID=visitor\r\nSystem=UNIX\r\n");
}

TEST_F(SettingsSaved, AUserIdOfTwoThousandCharactersReadsBackWhole)
{
    const QString longId(2000, u'x');
    start();
    form->UserIDEdit->setText(longId);
    // Destroying the form writes the file at once, so the second start() reads the value from
    // disk.
    form.reset();
    start();
    EXPECT_EQ(form->UserIDEdit->text(), longId);
}

} // namespace
