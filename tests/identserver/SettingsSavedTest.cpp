// The ident server's settings as they change: written a moment after each change, fields that stay one line, long
// values.
#include "identserver/IdentServer.h"
#include "identserver/TrayMenu.h"

#include "tests/identserver/ServerFormFixture.h"
#include "tests/support/QStringPrinter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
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

// Typing on within the delay puts the write off each time: the file is written once the user stops, not while they
// are still typing. The save timer is looked at itself, so that a slow machine cannot make the test fail.
TEST_F(SettingsSaved, EachLaterChangeWaitsTheWholeDelayAgain)
{
    start();
    const QTimer* saveTimer = form->findChild<QTimer*>(QStringLiteral("SaveTimer"));
    ASSERT_NE(saveTimer, nullptr);
    QString typed;
    for (const QChar key : QStringLiteral("visitor")) {
        typed += key;
        form->UserIDEdit->setText(typed);
        ASSERT_TRUE(saveTimer->isActive()) << typed.toStdString();
        EXPECT_GT(saveTimer->remainingTime(), TIdentSettings::SaveDelayMilliseconds * 6 / 10) << typed.toStdString();
        QTest::qWait(TIdentSettings::SaveDelayMilliseconds / 2);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileHolds("UserID=visitor\r\n"); }, saveWait)) << settings().constData();
}

// One save is one whole-file write with every key that changed: the end-of-run write and the write a moment after
// changes alike make one rename of the settings file, whatever keys it carries.
TEST_F(SettingsSaved, OneSaveIsOneWholeFileWriteWithEveryChangedKey)
{
    start();
    form->UserIDEdit->setText(QStringLiteral("visitor"));
    form->TrayMenu1->RouterPortItem->trigger(); // on, kept with the next save
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileHolds("RouterPort=1\r\n"); }, saveWait));
    EXPECT_EQ(settings(), "[Ident]\r\nActive=0\r\nUserID=visitor\r\nSystem=UNIX\r\nRouterPort=1\r\n");
    EXPECT_EQ(fileCalls.count("rename"), 1);

    form->SystemEdit->setText(QStringLiteral("OTHER"));
    form->TrayMenu1->RouterPortItem->trigger(); // off again
    form.reset();                               // the end-of-run write, before the save after the changes was due
    EXPECT_EQ(settings(), "[Ident]\r\nActive=0\r\nUserID=visitor\r\nSystem=OTHER\r\nRouterPort=0\r\n");
    EXPECT_EQ(fileCalls.count("rename"), 2);
    ASSERT_EQ(fileCalls.renamedTo.size(), 1u); // each over the settings file
    EXPECT_TRUE(
        QString::fromStdString(fileCalls.renamedTo.begin()->first).endsWith(QStringLiteral("/ident-server.INI")));
    EXPECT_TRUE(boxes.boxes().empty());
}

// The keys beyond the three of every save are written only once set: a file that never had RouterPort gets none.
TEST_F(SettingsSaved, AKeyNeverSetIsNeverWritten)
{
    writeSettings("; kept\r\n[Ident]\r\nActive=0\r\nUserID=guest\r\nSystem=UNIX\r\n");
    start();
    form->UserIDEdit->setText(QStringLiteral("visitor"));
    form.reset();
    EXPECT_EQ(settings(), "; kept\r\n[Ident]\r\nActive=0\r\nUserID=visitor\r\nSystem=UNIX\r\n");
    EXPECT_EQ(fileCalls.count("rename"), 1);
}

// "Answer only hosts I am connected to" is kept once clicked, and read back into the menu and the responder.
TEST_F(SettingsSaved, AnswerOnlyConnectedHostsIsWrittenWhenClickedAndReadAtTheStart)
{
    writeSettings("[Ident]\r\nActive=0\r\nUserID=guest\r\nSystem=UNIX\r\n");
    start();
    EXPECT_FALSE(form->onlyConnectedHosts()) << "off by default";
    EXPECT_FALSE(form->TrayMenu1->OnlyConnectedHostsItem->isChecked());
    form->TrayMenu1->OnlyConnectedHostsItem->trigger();
    EXPECT_TRUE(form->onlyConnectedHosts());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileHolds("OnlyConnectedHosts=1\r\n"); }, saveWait));
    EXPECT_EQ(settings(), "[Ident]\r\nActive=0\r\nUserID=guest\r\nSystem=UNIX\r\nOnlyConnectedHosts=1\r\n");

    form.reset();
    start();
    EXPECT_TRUE(form->onlyConnectedHosts());
    EXPECT_TRUE(form->TrayMenu1->OnlyConnectedHostsItem->isChecked());
    form->TrayMenu1->OnlyConnectedHostsItem->trigger(); // off again: written as 0, not removed
    EXPECT_FALSE(form->onlyConnectedHosts());
    form.reset();
    EXPECT_EQ(settings(), "[Ident]\r\nActive=0\r\nUserID=guest\r\nSystem=UNIX\r\nOnlyConnectedHosts=0\r\n");
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(SettingsSaved, AFailingWriteIsShownOnceUntilAWriteSucceedsAgain)
{
    const QByteArray fifo = QFile::encodeName(path);
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0); // never read, never written
    start();
    form->UserIDEdit->setText(QStringLiteral("a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.boxes().size() == 1; }, saveWait));
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Unable to write to ") + path + u'.');
    form->UserIDEdit->setText(QStringLiteral("ab"));
    form->SystemEdit->setText(QStringLiteral("UNIX2"));
    QTest::qWait(3 * TIdentSettings::SaveDelayMilliseconds); // those writes fail too, silently
    EXPECT_EQ(boxes.boxes().size(), 1u);

    ASSERT_TRUE(QFile::remove(path));
    form->UserIDEdit->setText(QStringLiteral("abc"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileHolds("UserID=abc\r\n"); }, saveWait));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path)); // failing again: shown again
    form->UserIDEdit->setText(QStringLiteral("abcd"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.boxes().size() == 2; }, saveWait));
    EXPECT_EQ(boxes.boxes()[1].text, QStringLiteral("Unable to write to ") + path + u'.');
    form.reset(); // the end-of-run write still says so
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

TEST_F(SettingsSaved, ValuesOfAnyLengthGoThroughTheWindowWhole)
{
    // 40,000 characters: beyond a line edit's default limit of 32,767.
    const QString longId(40000, u'x');
    const QString longSystem = QStringLiteral("UNIX-") + QString(39995, u's');
    start();
    form->UserIDEdit->setText(longId);
    form->SystemEdit->setText(longSystem);
    EXPECT_EQ(form->UserIDEdit->text().size(), longId.size());
    form.reset();
    EXPECT_TRUE(fileHolds("UserID=" + longId.toLatin1() + "\r\n"));
    start();
    EXPECT_EQ(form->UserIDEdit->text(), longId);
    EXPECT_EQ(form->SystemEdit->text(), longSystem);
    // Typed on at the end of such a value, too.
    form->UserIDEdit->end(false);
    QTest::keyClicks(form->UserIDEdit, QStringLiteral("yz"));
    EXPECT_EQ(form->UserIDEdit->text(), longId + QStringLiteral("yz"));
}

} // namespace
