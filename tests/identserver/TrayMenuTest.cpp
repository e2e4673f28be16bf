// The ident server's menu (tray icon and window) offscreen: each item, and the autostart entry it writes.
#include "identserver/TrayMenu.h"
#include "identserver/Autostart.h"
#include "identserver/IdentServer.h"

#include "identserver/SettingsLocation.h"
#include "platform/forms/Application.h"
#include "sockets/Sockets.h"
#include "taskicon/TaskIcon.h"
#include "tests/identserver/ServerFormFixture.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/ChildTestEnd.h"
#include "tests/support/NetlinkRefusal.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/RecordingTrayShell.h"
#include "tests/support/UnprivilegedScope.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace {

// Items of the menu are triggered directly and the results are read from the form, the recorded
// message boxes, the fake tray and the files on disk. The window's button and the menu's item are
// two views of one state, so tests change one and check both. XDG_CONFIG_HOME points into the
// test's own folder from SetUp to TearDown, which keeps the autostart entry away from the user's
// real one.
class TrayMenu : public ServerFormFixture
{
protected:
    void SetUp() override
    {
        ServerFormFixture::SetUp();
        savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    }
    void TearDown() override
    {
        // The form goes first, while the variable still points into the test's folder, so nothing
        // it does at its end reaches the real configuration.
        form.reset();
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }

    // Chooses an item as a click in the open menu does.
    static void choose(QAction* item) { item->trigger(); }
    QString entryFile() const { return dir.filePath(QStringLiteral("config/autostart/ident-server.desktop")); }

    QByteArray savedConfigHome;
};

TEST_F(TrayMenu, ItemsInOrderAndTheTrayIconCarriesTheMenu)
{
    writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
    start();
    ASSERT_TRUE(inTray());
    EXPECT_EQ(tray.contextMenu(form->TaskIcon1->Handle(), 0), form->TrayMenu1);

    QStringList items;
    for (const QAction* action : form->TrayMenu1->actions()) {
        if (!action->isSeparator())
            items << action->objectName() + (action->isCheckable() ? QStringLiteral("[x]") : QString());
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("RestoreItem"), QStringLiteral("RecentLookupsItem"),
                                  QStringLiteral("ActiveItem[x]"), QStringLiteral("StartAtLoginItem[x]"),
                                  QStringLiteral("RouterPortItem[x]"), QStringLiteral("RouterStatusItem"),
                                  QStringLiteral("RouterStatus6Item"), QStringLiteral("OnlyConnectedHostsItem[x]"),
                                  QStringLiteral("OnlyConnectedHostsStatusItem"), QStringLiteral("ExitItem")}));
    EXPECT_EQ(form->TrayMenu1->defaultAction(), form->TrayMenu1->RestoreItem);
    EXPECT_TRUE(form->TrayMenu1->ActiveItem->isChecked()); // the start from the settings shows
}

TEST_F(TrayMenu, OpensOnARightClickOfTheTrayIconAndOfTheWindowsPanel)
{
    start();
    // No settings were written, so the server starts inactive, and minimizing is what puts the
    // icon in the tray.
    form->MyOnMinimize();
    ASSERT_TRUE(inTray());
    ASSERT_TRUE(tray.click(form->TaskIcon1->Handle(), 0, WM_RBUTTONUP));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->TrayMenu1->isVisible(); }, 5000));
    // A tray that opened the menu itself still reports the click: the menu stays where it is.
    const QPoint where = form->TrayMenu1->pos();
    // The reported point is 50 pixels off in both directions, so a menu opened a second time there
    // would show as a changed position.
    form->TaskIcon1RightClick(form->TaskIcon1, Qt::RightButton, Qt::NoModifier, where.x() + 50, where.y() + 50);
    EXPECT_EQ(form->TrayMenu1->pos(), where);
    form->TrayMenu1->hide();

    // The panel can only be right-clicked in a visible window, so the form is restored from the
    // tray first.
    choose(form->TrayMenu1->RestoreItem);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isVisible(); }, 5000));
    const QPoint inPanel(20, 20);
    // The event carries the point twice, in the panel's coordinates and on the screen, because a
    // menu is placed by the screen position.
    QContextMenuEvent click(QContextMenuEvent::Mouse, inPanel, form->EditPanel->mapToGlobal(inPanel));
    QApplication::sendEvent(form->EditPanel, &click);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->TrayMenu1->isVisible(); }, 5000));
    form->TrayMenu1->hide();
}

TEST_F(TrayMenu, RestoreIsALeftClickOnTheIcon)
{
    writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
    start();
    ASSERT_TRUE(inTray());
    EXPECT_TRUE(form->TrayMenu1->RestoreItem->isEnabled());
    choose(form->TrayMenu1->RestoreItem);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(inTray());
    EXPECT_TRUE(Application().ShowMainForm);
    // Nothing to restore while the window is shown; minimized on a taskbar it is offered again.
    EXPECT_FALSE(form->TrayMenu1->RestoreItem->isEnabled());
    tray.refuse(NIM_ADD);
    form->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->TrayMenu1->RestoreItem->isEnabled());
}

// Where the kernel does not tell which hosts are connected, the opened menu says so under the item.
TEST_F(TrayMenu, AnswerOnlyConnectedHostsShowsWhenItCannotWorkHere)
{
    start();
    emit form->TrayMenu1->aboutToShow();
    EXPECT_FALSE(form->TrayMenu1->OnlyConnectedHostsStatusItem->isVisible()) << "it works on this machine";
    form.reset();
    EXPECT_EXIT(runAndEnd(refuseNetlinkSockets(), "could not refuse netlink sockets",
                          [this] {
                              start();
                              emit form->TrayMenu1->aboutToShow();
                              EXPECT_TRUE(form->TrayMenu1->OnlyConnectedHostsStatusItem->isVisible());
                              EXPECT_TRUE(form->TrayMenu1->OnlyConnectedHostsItem->isEnabled()) << "can be turned off";
                              form.reset();
                          }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(TrayMenu, ActiveTogglesServingAndTheTipAsTheButtonDoes)
{
    writeSettings("[Ident]\r\nActive=0\r\nUserID=guest\r\nSystem=UNIX\r\n");
    start();
    form->MyOnMinimize();
    ASSERT_TRUE(inTray());
    EXPECT_FALSE(form->TrayMenu1->ActiveItem->isChecked());

    choose(form->TrayMenu1->ActiveItem);
    EXPECT_TRUE(form->ActiveBtn->isChecked());
    EXPECT_TRUE(form->TrayMenu1->ActiveItem->isChecked());
    // A descriptor of 0 or more means a listening socket is open; below 0 there is none. This
    // checks that the server really listens, beyond what the button shows.
    EXPECT_GE(form->Sockets1->FListenSocket, 0);
    form->TaskIcon1->SetIcon(QIcon(form->TaskIcon1->Icon())); // a modify carries the new tip
    EXPECT_EQ(tip(), QStringLiteral("Ident Server [guest UNIX]"));

    choose(form->TrayMenu1->ActiveItem);
    EXPECT_FALSE(form->ActiveBtn->isChecked());
    EXPECT_FALSE(form->TrayMenu1->ActiveItem->isChecked());
    EXPECT_LT(form->Sockets1->FListenSocket, 0);
    EXPECT_EQ(form->TaskIcon1->Hint, QStringLiteral("Ident Server not active"));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(TrayMenu, ActiveWithAnEmptyFieldIsRefusedAsByTheButton)
{
    writeSettings("[Ident]\r\nActive=0\r\nUserID=\r\nSystem=UNIX\r\n");
    start();
    choose(form->TrayMenu1->ActiveItem);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Enter a User-ID and System first"));
    EXPECT_FALSE(form->ActiveBtn->isChecked());
    // Triggering a checkable action flips its mark before any handler runs, so a refusal has to
    // take the mark back as well as leave the button up.
    EXPECT_FALSE(form->TrayMenu1->ActiveItem->isChecked());
    EXPECT_LT(form->Sockets1->FListenSocket, 0);
}

TEST_F(TrayMenu, ExitEndsTheMessageLoopAndTheSettingsAreWritten)
{
    writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
    start();
    form->UserIDEdit->setText(QStringLiteral("visitor"));
    bool timedOut = false;
    // Both timers use this object as their context, so a timer still pending is dropped when it is
    // destroyed and cannot touch timedOut after the test has returned.
    QObject script;
    // A delay of 0 fires only once Run's loop is going, so the exit is chosen from inside the loop
    // that it must end. The second timer ends the loop after 5 s if the item does not, which turns
    // a hang into a failure.
    QTimer::singleShot(0, &script, [&] { choose(form->TrayMenu1->ExitItem); });
    QTimer::singleShot(5000, &script, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    EXPECT_EQ(Application().Run(*form), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(settings(), "[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n"); // written at the form's end
    form.reset();
    EXPECT_EQ(settings(), "[Ident]\r\nActive=1\r\nUserID=visitor\r\nSystem=UNIX\r\n");
}

// desktop-file-validate's verdict on an entry: empty when valid.
QString validationErrors(const QString& file)
{
    // A missing tool comes back as an error text, so the tests fail with the reason instead of
    // passing unchecked.
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        return QStringLiteral("desktop-file-validate is not installed (desktop-file-utils, scripts/packages/e2e.txt)");
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {file});
    // This is false on a timeout and also when the program could not be started.
    if (!validate.waitForFinished(10000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString said = QString::fromLocal8Bit(validate.readAllStandardOutput() + validate.readAllStandardError());
    // Both signs must be good: exit code 0 and no "error" in the output. Warnings and hints alone
    // still count as valid.
    return validate.exitCode() == 0 && !said.contains(QStringLiteral("error")) ? QString() : said;
}

TEST_F(TrayMenu, StartAtLoginWritesAValidEntryForThisProgramAndRemovesIt)
{
    start();
    form->TrayMenu1->popup(QPoint(0, 0)); // the check mark is read as the menu opens
    EXPECT_FALSE(form->TrayMenu1->StartAtLoginItem->isChecked());
    form->TrayMenu1->hide();

    choose(form->TrayMenu1->StartAtLoginItem);
    EXPECT_TRUE(boxes.boxes().empty());
    ASSERT_TRUE(QFile::exists(entryFile()));
    EXPECT_EQ(validationErrors(entryFile()), QString());
    QFile entry(entryFile());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nExec=" + TAutostart::execValue(programFileName()).toUtf8() + '\n'));
    EXPECT_TRUE(form->TrayMenu1->StartAtLoginItem->isChecked());

    // An entry that starts another program is not this one's.
    TAutostart(QStringLiteral("/opt/other/ident-server")).setEnabled(true);
    form->TrayMenu1->popup(QPoint(0, 0));
    EXPECT_FALSE(form->TrayMenu1->StartAtLoginItem->isChecked());
    form->TrayMenu1->hide();
    choose(form->TrayMenu1->StartAtLoginItem);
    EXPECT_TRUE(TAutostart(programFileName()).enabled());

    choose(form->TrayMenu1->StartAtLoginItem);
    EXPECT_FALSE(QFile::exists(entryFile()));
    EXPECT_FALSE(form->TrayMenu1->StartAtLoginItem->isChecked());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(TrayMenu, StartAtLoginInAFolderThatCannotBeWrittenSaysSoAndStaysUnchecked)
{
    const QString folder = dir.filePath(QStringLiteral("config/autostart"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder is made beforehand without write permission, since a missing one could simply be
    // created with normal permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    start();
    {
        // Root may write in spite of the mode bits, so the choice is made under reduced rights.
        // The block ends before the checks, which then run with the usual rights again.
        const UnprivilegedScope nobody;
        if (!nobody.permissionsApply())
            GTEST_SKIP() << "permissions do not apply to this user";
        choose(form->TrayMenu1->StartAtLoginItem);
    }
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("Ident Server"));
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Unable to write to ") + entryFile() + u'.');
    // The trigger had already set the mark, so the failed write must clear it.
    EXPECT_FALSE(form->TrayMenu1->StartAtLoginItem->isChecked());
    EXPECT_FALSE(QFile::exists(entryFile()));
}

// The menu alone, with no window: each item runs the action it was given, with the check mark it now has, and
// shows the state it is told, the status lines only while they have a text.
TEST(TrayMenuItems, EachItemRunsItsGivenActionAndShowsTheStateItIsTold)
{
    QStringList ran;
    TTrayMenu::Actions actions;
    actions.restore = [&] { ran << QStringLiteral("restore"); };
    actions.showRecentLookups = [&] { ran << QStringLiteral("lookups"); };
    actions.clickActive = [&] { ran << QStringLiteral("active"); };
    actions.setRouterPort = [&](bool on) { ran << QStringLiteral("router %1").arg(on); };
    actions.setOnlyConnectedHosts = [&](bool on) { ran << QStringLiteral("only connected %1").arg(on); };
    actions.exit = [&] { ran << QStringLiteral("exit"); };
    TTrayMenu menu(nullptr, actions);
    for (QAction* item : {menu.RestoreItem, menu.RecentLookupsItem, menu.ActiveItem, menu.RouterPortItem,
                          menu.RouterPortItem, menu.OnlyConnectedHostsItem, menu.OnlyConnectedHostsItem, menu.ExitItem})
        item->trigger();
    EXPECT_EQ(ran,
              (QStringList{QStringLiteral("restore"), QStringLiteral("lookups"), QStringLiteral("active"),
                           QStringLiteral("router 1"), QStringLiteral("router 0"), QStringLiteral("only connected 1"),
                           QStringLiteral("only connected 0"), QStringLiteral("exit")}));
    EXPECT_EQ(menu.OnlyConnectedHostsItem->text().remove(u'&'), QStringLiteral("Answer only hosts I am connected to"));

    menu.setActive(true);
    menu.setRouterPort(true);
    menu.setOnlyConnectedHosts(true);
    EXPECT_TRUE(menu.ActiveItem->isChecked());
    EXPECT_TRUE(menu.RouterPortItem->isChecked());
    EXPECT_TRUE(menu.OnlyConnectedHostsItem->isChecked());
    EXPECT_FALSE(menu.OnlyConnectedHostsStatusItem->isVisible());
    menu.setOnlyConnectedHostsWork(false);
    EXPECT_TRUE(menu.OnlyConnectedHostsStatusItem->isVisible());
    EXPECT_FALSE(menu.OnlyConnectedHostsStatusItem->isEnabled());
    EXPECT_EQ(menu.OnlyConnectedHostsStatusItem->text(),
              QStringLiteral("Cannot work here: the system does not tell which hosts are connected"));
    menu.setOnlyConnectedHostsWork(true);
    EXPECT_FALSE(menu.OnlyConnectedHostsStatusItem->isVisible());
    menu.setRouterStatus({QStringLiteral("IPv4 open")});
    EXPECT_TRUE(menu.RouterStatusItems[0]->isVisible());
    EXPECT_FALSE(menu.RouterStatusItems[0]->isEnabled());
    EXPECT_EQ(menu.RouterStatusItems[0]->text(), QStringLiteral("IPv4 open"));
    EXPECT_FALSE(menu.RouterStatusItems[1]->isVisible());
    menu.setRouterStatus({});
    EXPECT_FALSE(menu.RouterStatusItems[0]->isVisible());
}

TEST(AutostartExec, ProgramPathsSurviveQuotingAndAreValidEntries)
{
    const struct
    {
        const char* program;
        const char* exec; // as written in the file
    } cases[] = {
        {"/usr/bin/ident-server", "/usr/bin/ident-server"},
        {"/home/me/My Tools/ident-server", "\"/home/me/My Tools/ident-server\""},
        {"/opt/a\"b$c`d/ident-server", "\"/opt/a\\\\\"b\\\\$c\\\\`d/ident-server\""},
        {"/opt/back\\slash/ident-server", "\"/opt/back\\\\\\\\slash/ident-server\""},
        {"/opt/100%/ident-server", "/usr/bin/env /opt/100%%/ident-server"}, // a launcher finds env, not "100%%"
    };
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    for (const auto& c : cases) {
        const QString program = QString::fromUtf8(c.program);
        EXPECT_EQ(TAutostart::execValue(program), QString::fromUtf8(c.exec)) << c.program;
        EXPECT_EQ(TAutostart::programOf(TAutostart::execValue(program)), program) << c.program;
        const TAutostart autostart(program);
        autostart.setEnabled(true);
        EXPECT_TRUE(autostart.enabled()) << c.program;
        EXPECT_EQ(validationErrors(TAutostart::entryFile()), QString()) << c.program;
    }
    EXPECT_EQ(TAutostart::programOf(QStringLiteral("\"/no/closing/quote")), QString());
    qputenv("XDG_CONFIG_HOME", saved);
}

} // namespace
