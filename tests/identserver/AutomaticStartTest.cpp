// The start from the settings when the port cannot be had: a busy port tried again quietly, a failure that retrying
// cannot cure shown with its advice, and the stored Active kept until the user changes the button.
#include "identserver/IdentServer.h"
#include "identserver/ListenAdvice.h"
#include "identserver/ListenRetry.h"
#include "identserver/TrayMenu.h"
#include "sockets/Sockets.h"
#include "tests/identserver/ServerFormFixture.h"
#include "tests/support/BusyPort.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/UnprivilegedScope.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;

namespace {

// Starts the server's settings form from a stored Active=1 while its port is busy or forbidden,
// then follows the boxes, the tray, the button and the retry state. SetUp writes the settings,
// startOn builds the form, which tries to listen while it is being constructed, and the file is
// read back once the form is gone. What is stored is checked apart from the button, since a failed
// start releases the button but must not change the stored choice. This function reads the process
// name from the kernel, because the advice for a busy port names the program holding it, here the
// test itself.
QString thisProgramsName()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
}

class AutomaticStart : public ServerFormFixture
{
protected:
    void SetUp() override
    {
        ServerFormFixture::SetUp();
        writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
    }
    // Tries come every 20 ms to keep the tests short. The default period of 30 s outlasts the 10 s
    // waits, so retrying ends by itself only in a test that passes a shorter one.
    void startOn(int port, std::chrono::milliseconds period = 30s)
    {
        IdentSettingsSetup setup{path, &tray, std::to_string(port)};
        setup.retryInterval = 20ms;
        setup.retryPeriod = period;
        form = std::make_unique<TIdentSettings>(nullptr, setup);
    }
    // A negative descriptor stands for no listening socket.
    bool listening() const { return form->Sockets1->FListenSocket >= 0; }
    QString retryingTip(int port) const
    {
        // The tip says 1 s even though startOn sets 20 ms, so the text does not follow the
        // interval down below a second.
        return QStringLiteral("Ident Server not active\nPort %1 busy: trying again every 1 s").arg(port);
    }
    // Ends the program as the tray menu's Exit does; the settings are written then.
    void exitFromTheMenu()
    {
        // Owns both timers' callbacks: when it goes out of scope, a pending quit is dropped and
        // cannot end the event loop of a later test. The exit fires as soon as Run dispatches
        // events; the quit after 10 s only keeps a failing exit from hanging the test.
        QObject script;
        QTimer::singleShot(0, &script, [&] { form->TrayMenu1->ExitItem->trigger(); });
        QTimer::singleShot(10000, &script, [] { QCoreApplication::quit(); });
        Application().Run(*form);
        form.reset();
    }
};

TEST_F(AutomaticStart, BusyPortIsTriedAgainQuietlyAndServedOnceFreeWithActiveKept)
{
    BusyPort busy;
    startOn(busy.port());
    EXPECT_TRUE(boxes.boxes().empty()) << "no box for a port that is tried again";
    EXPECT_TRUE(form->ActiveBtn->isChecked());
    EXPECT_FALSE(listening());
    EXPECT_TRUE(inTray());
    EXPECT_EQ(tip(), retryingTip(busy.port()));
    QTest::qWait(100); // several tries, all quiet
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(form->Retry->retrying());

    busy.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listening(); }, 10000));
    EXPECT_FALSE(form->Retry->retrying());
    EXPECT_EQ(tip(), QStringLiteral("Ident Server [guest UNIX]")) << "the tray shows the new tip at once";
    // A real query proves that the port is served, beyond the descriptor being open.
    LoopbackClient asker;
    ASSERT_TRUE(asker.connectTo(busy.port()));
    ASSERT_TRUE(asker.send("6191, 23\r\n"));
    asker.awaitEnd();
    EXPECT_EQ(asker.received(), "6191, 23 : USERID : UNIX : guest\r\n");
    EXPECT_TRUE(boxes.boxes().empty());

    exitFromTheMenu();
    EXPECT_EQ(settings(), "[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
}

TEST_F(AutomaticStart, BusyPortUntilTheRetryingEndsShowsTheBoxWithAdviceAndKeepsActiveStored)
{
    BusyPort busy;
    // 150 ms at one try every 20 ms leaves room for about seven tries before the form gives up.
    startOn(busy.port(), 150ms);
    EXPECT_TRUE(inTray());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes().empty(); }, 10000));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(boxes.boxes()[0].icon, BoxIcon::Error);
    EXPECT_EQ(boxes.boxes()[0].text,
              QStringLiteral("Address already in use\n") + AddressInUseAdvice(busy.port(), thisProgramsName()));
    EXPECT_FALSE(form->ActiveBtn->isChecked());
    EXPECT_FALSE(form->Retry->retrying());
    EXPECT_EQ(form->TaskIcon1->Hint, QStringLiteral("Ident Server not active"));
    EXPECT_TRUE(form->isVisible()) << "the window comes back, as after a failed start";
    EXPECT_FALSE(inTray());
    // Five intervals long, so a timer still running would have tried again and raised a second
    // box.
    QTest::qWait(100);
    EXPECT_EQ(boxes.boxes().size(), 1u) << "no tries after the end";

    // The button is up by now, yet Active=1 must be written: giving up was not the user's
    // decision.
    form.reset();
    EXPECT_EQ(settings(), "[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
}

TEST_F(AutomaticStart, TheUsersOwnChoiceIsWhatIsStored)
{
    // Released while it is tried again: the tries stop, and Active=0 is stored.
    BusyPort busy;
    startOn(busy.port());
    ASSERT_TRUE(form->Retry->retrying());
    form->ActiveBtn->click();
    EXPECT_FALSE(form->Retry->retrying());
    EXPECT_EQ(form->TaskIcon1->Hint, QStringLiteral("Ident Server not active"));
    // The port becomes free only after the user's click, so a try that was still pending would
    // succeed and show up as listening.
    busy.release();
    QTest::qWait(100);
    EXPECT_FALSE(listening());
    form.reset();
    EXPECT_TRUE(settings().startsWith("[Ident]\r\nActive=0\r\n"));

    // A click of the user's own on a busy port: the box at once, no tries, the button up, Active=0.
    BusyPort again;
    // The earlier form is already destroyed, so its own writing cannot overwrite this. With
    // Active=0 the start makes no attempt, and the click below is the first.
    writeSettings("[Ident]\r\nActive=0\r\nUserID=guest\r\nSystem=UNIX\r\n");
    startOn(again.port());
    form->ActiveBtn->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith(QStringLiteral("Address already in use\n")));
    EXPECT_FALSE(form->ActiveBtn->isChecked());
    EXPECT_FALSE(form->Retry->retrying());
    form.reset();
    EXPECT_TRUE(settings().startsWith("[Ident]\r\nActive=0\r\n"));
}

// The lowest port that needs the capability, from this network namespace's setting.
int unprivilegedPortStart()
{
    // Without a readable setting the kernel's usual 1024 is assumed, and the test runs instead of
    // being skipped.
    QFile setting(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
    return setting.open(QIODevice::ReadOnly) ? setting.readAll().trimmed().toInt() : 1024;
}

TEST_F(AutomaticStart, PermissionDeniedShowsTheSetcapCommandAtOnceAndKeepsActiveStored)
{
    // The setting is the first port open to everyone: at 113 the port needs no capability and the
    // test is skipped, at 114 it does and the test runs.
    if (unprivilegedPortStart() <= 113)
        GTEST_SKIP() << "every user may listen on port 113 here (net.ipv4.ip_unprivileged_port_start)";
    // Read as "nobody" while the form starts: the folder must let it in.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    {
        // Covers only the construction, where the attempt to listen is made; the folder's mode and
        // the settings are handled with the usual rights again.
        UnprivilegedScope scope;
        ASSERT_TRUE(scope.permissionsApply());
        startOn(113);
    }
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              QStringLiteral("Permission denied\nPort 113 needs a capability; grant it with: sudo setcap "
                             "cap_net_bind_service=+ep ") +
                  ShellWord(QCoreApplication::applicationFilePath()));
    EXPECT_FALSE(form->ActiveBtn->isChecked());
    EXPECT_FALSE(form->Retry->retrying()) << "retrying cannot cure this";
    EXPECT_TRUE(Application().ShowMainForm) << "the window is shown";
    EXPECT_FALSE(inTray());
    // As with the busy port, the released button must not turn the stored Active into 0.
    form.reset();
    EXPECT_EQ(settings(), "[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
}

} // namespace
