// The ident server's window and its recent lookups: each outcome recorded once from real loopback askers, the
// window of the lookups, the tray tip's line and the tray icon's two pictures.
#include "identserver/IdentServer.h"
#include "identserver/RecentLookupsWindow.h"
#include "identserver/TrayMenu.h"
#include "identserver/TrayTipKeeper.h"
#include "identserver/serving/IdentResponder.h"
#include "identserver/serving/RecentLookups.h"
#include "sockets/Sockets.h"
#include "taskicon/TaskIcon.h"
#include "tests/identserver/ServerFormFixture.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/QStringPrinter.h"

#include <QAction>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Outcome = RecentLookups::Outcome;

namespace {

// Drives the ident server's real window with loopback connections and checks what its responder
// records about them. The fixture starts the form on a free port; the askers' own local ports then
// serve as keys to find their entries in the responder's lookups. From that one list the tests
// work out what the lookups window, the tray tip and the tray picture have to show. Changes that
// arrive through the event loop are awaited with qWaitFor, and waitMs bounds such a wait, so it
// costs its full length just when a test fails.
constexpr int waitMs = 5000;

class Lookups : public ServerFormFixture
{
protected:
    // Serves as guest/UNIX on a free port.
    void startServing()
    {
        // start() has to come first, since it makes the form. The texts go in before the click,
        // because an empty User ID or System refuses the start.
        start();
        form->UserIDEdit->setText(QStringLiteral("guest"));
        form->SystemEdit->setText(QStringLiteral("UNIX"));
        form->ActiveBtn->click();
        // A fatal assertion in a helper leaves the helper alone, not the test: port then stays 0
        // and the test's later connects fail too.
        ASSERT_TRUE(form->ActiveBtn->isChecked());
        // The form is set to port 0, so the kernel picks a free one; the number in use is read
        // back from the listening socket, as text.
        port = static_cast<std::uint16_t>(std::stoi(form->Sockets1->GetLocalPort(form->Sockets1->FListenSocket)));
    }
    RecentLookups& lookups() const { return form->Responder->lookups(); }
    // The lookups recorded for an asker's port.
    std::vector<RecentLookups::Lookup> of(std::uint16_t askerPort) const
    {
        // The entries are copied out, so a result stays valid when later lookups are recorded or
        // the list is cleared.
        std::vector<RecentLookups::Lookup> found;
        for (std::size_t index = 0; index < lookups().size(); ++index) {
            if (lookups().at(index).port == askerPort)
                found.push_back(lookups().at(index));
        }
        return found;
    }
    // Asks with `query` and waits for the server's end of the connection.
    std::uint16_t ask(const std::string& query, const char* target = "127.0.0.1")
    {
        // The checks here are EXPECTs because gtest's fatal assertions need a function that
        // returns void, and this one returns the port.
        LoopbackClient asker;
        EXPECT_TRUE(asker.connectTo(port, nullptr, target));
        EXPECT_TRUE(asker.send(query));
        EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed);
        return asker.localPort();
    }
    // The tray's icons are keyed by window handle and icon id, here 0. The tests assert inTray()
    // before using this, as at() needs an existing entry.
    QString tip() const { return tray.icons().at({form->TaskIcon1->Handle(), 0}).szTip; }
    QIcon trayPicture() const { return tray.icons().at({form->TaskIcon1->Handle(), 0}).hIcon; }

    std::uint16_t port = 0;
};

TEST_F(Lookups, EachOutcomeIsRecordedOnceWithItsAskerAndPair)
{
    startServing();
    // Short enough that the silent asker below ends soon, while the askers before it send or hang
    // up at once and are done before it runs out.
    form->Responder->queryDeadline = 300ms;
    const std::uint16_t answered = ask("6193, 23\r\n");
    const std::uint16_t malformed = ask("who are you?\r\n");
    const std::uint16_t answeredOverIPv6 = ask("6194, 23\r\n", "::1");

    LoopbackClient closing;
    ASSERT_TRUE(closing.connectTo(port));
    closing.halfClose(); // nothing sent
    EXPECT_EQ(closing.awaitEnd(), LoopbackClient::End::Closed);
    LoopbackClient resetting;
    ASSERT_TRUE(resetting.connectTo(port));
    // A query broken off before its line end: a number has arrived, but no pair, so the entry
    // expected for it has no ports.
    ASSERT_TRUE(resetting.send("6195,"));
    // The server has to hold the connection before the reset; otherwise the reset could come
    // before the accept. A count of 1 also shows that the earlier askers are gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Responder->servedConnections() == 1; }, waitMs));
    // Read while the socket is still open, because reset() closes it.
    const std::uint16_t resetPort = resetting.localPort();
    resetting.reset();
    LoopbackClient silent;
    ASSERT_TRUE(silent.connectTo(port));
    EXPECT_EQ(silent.awaitEnd(), LoopbackClient::End::Closed); // at the deadline
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Responder->servedConnections() == 0; }, waitMs));

    // Room for one: the silent one already there gives way to the next.
    form->Responder->connectionLimit = 1;
    // Long again, so that the silent connection ends for want of room and not at its deadline,
    // which would be recorded as NoQueryInTime.
    form->Responder->queryDeadline = 30s;
    LoopbackClient crowded;
    ASSERT_TRUE(crowded.connectTo(port));
    // The first asker must be counted before the second connects, or it would not be settled which
    // of them gives way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Responder->servedConnections() == 1; }, waitMs));
    LoopbackClient newcomer;
    ASSERT_TRUE(newcomer.connectTo(port));
    EXPECT_EQ(crowded.awaitEnd(), LoopbackClient::End::Closed);
    const std::uint16_t newcomerPort = newcomer.localPort();
    newcomer.reset();
    // Once the count is back at 0 the newcomer's end has been handled, and the list can be
    // compared as a whole.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Responder->servedConnections() == 0; }, waitMs));

    struct Expected
    {
        const char* name;
        std::uint16_t askerPort;
        Outcome outcome;
        std::optional<PortPair> asked;
        const char* address;
    };
    const Expected expected[] = {
        {"answered", answered, Outcome::Answered, PortPair{6193, 23}, "127.0.0.1"},
        {"malformed", malformed, Outcome::Malformed, std::nullopt, "127.0.0.1"},
        {"answered over IPv6", answeredOverIPv6, Outcome::Answered, PortPair{6194, 23}, "::1"},
        {"closed by the asker", closing.localPort(), Outcome::ClosedByAsker, std::nullopt, "127.0.0.1"},
        {"reset by the asker", resetPort, Outcome::ClosedByAsker, std::nullopt, "127.0.0.1"},
        {"no query in time", silent.localPort(), Outcome::NoQueryInTime, std::nullopt, "127.0.0.1"},
        {"closed under pressure", crowded.localPort(), Outcome::ClosedUnderPressure, std::nullopt, "127.0.0.1"},
        {"the newcomer's reset", newcomerPort, Outcome::ClosedByAsker, std::nullopt, "127.0.0.1"},
    };
    // Three askers through ask(), then closing, resetting, silent, crowded and newcomer: eight
    // connections, eight entries.
    EXPECT_EQ(lookups().size(), std::size(expected)); // one per connection, none twice
    for (const Expected& e : expected) {
        const auto found = of(e.askerPort);
        // Fatal, since the checks below read found[0].
        ASSERT_EQ(found.size(), 1u) << e.name;
        EXPECT_EQ(found[0].outcome, e.outcome) << e.name;
        EXPECT_EQ(found[0].asked, e.asked) << e.name;
        EXPECT_EQ(found[0].address, e.address) << e.name;
    }
    EXPECT_EQ(lookups().at(0).port, newcomerPort); // the newest first
}

TEST_F(Lookups, TheWindowListsThemNewestFirstWhileOpenAndClearEmptiesIt)
{
    startServing();
    // Asked before the window exists, so the row found on opening comes from the stored list.
    const std::uint16_t first = ask("6193, 23\r\n");
    form->TrayMenu1->RecentLookupsItem->trigger();
    RecentLookupsWindow* window = form->lookupsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Recent lookups");
    // A window of fixed size would have both sizes equal.
    EXPECT_NE(window->minimumSize(), window->maximumSize()); // resizable
    ASSERT_EQ(window->LookupList->rowCount(), 1);

    // Lookups while it is open show within a moment, the newest on top.
    const std::uint16_t second = ask("x\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->LookupList->rowCount() == 2; }, waitMs));
    // Columns: 0 time, 1 address and port, 2 the pair asked, 3 the outcome. item() gives null for
    // a missing cell, so the row count is asserted first.
    const auto cell = [&](int row, int column) { return window->LookupList->item(row, column)->text(); };
    EXPECT_EQ(cell(0, 1), QStringLiteral("127.0.0.1:%1").arg(second));
    EXPECT_EQ(cell(0, 2), "");
    EXPECT_EQ(cell(0, 3), "malformed query, answered for its connection");
    EXPECT_EQ(cell(1, 1), QStringLiteral("127.0.0.1:%1").arg(first));
    EXPECT_EQ(cell(1, 2), "6193, 23");
    EXPECT_EQ(cell(1, 3), "answered with USERID");
    // Rows and lookups run in the same order, so row 1 is compared with entry 1, the older of the
    // two.
    EXPECT_EQ(cell(1, 0), RecentLookupsWindow::timeText(lookups().at(1)));

    QTest::mouseClick(window->ClearBtn, Qt::LeftButton);
    EXPECT_EQ(window->LookupList->rowCount(), 0);
    EXPECT_TRUE(lookups().empty());
    // With the list empty there is nothing left to clear.
    EXPECT_FALSE(window->ClearBtn->isEnabled());

    // The menu brings the same window back after it was closed.
    window->close();
    form->TrayMenu1->RecentLookupsItem->trigger();
    // The same pointer: closing hid the window and did not destroy it.
    EXPECT_EQ(form->lookupsWindow(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(Lookups, TheTipsSecondLineShowsTheLastLookup)
{
    startServing();
    form->MyOnMinimize();
    ASSERT_TRUE(inTray());
    const QString status = QStringLiteral("Ident Server [guest UNIX]");
    EXPECT_EQ(tip(), status); // no lookup yet: the tip of old alone
    EXPECT_EQ(form->Tip->lines(), QStringList{status});

    ask("6193, 23\r\n");
    const QString lastLookup =
        QStringLiteral("last lookup %1 from 127.0.0.1")
            .arg(QDateTime::fromMSecsSinceEpoch(
                     std::chrono::duration_cast<std::chrono::milliseconds>(lookups().at(0).time.time_since_epoch())
                         .count())
                     .toString(QStringLiteral("HH:mm")));
    // The tray hears of it without any other change to the icon.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip() == status + u'\n' + lastLookup; }, waitMs)) << tip().toStdString();
    EXPECT_EQ(form->Tip->lines(), (QStringList{status, lastLookup}));

    // Inactive, the first line is the tip of old again; the last lookup stays below it.
    form->TrayMenu1->ActiveItem->trigger();
    EXPECT_EQ(tip(), QStringLiteral("Ident Server not active\n") + lastLookup);

    lookups().clear();
    // Clearing reaches the tip through the event loop, hence the wait; the line goes and the
    // status stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip() == QStringLiteral("Ident Server not active"); }, waitMs));
}

TEST_F(Lookups, TheTrayPictureShowsWhetherTheServerServes)
{
    start();
    form->UserIDEdit->setText(QStringLiteral("guest"));
    form->MyOnMinimize();
    ASSERT_TRUE(inTray());
    // cacheKey() identifies an icon's contents and is shared by its copies, so equal keys mean the
    // same picture without comparing pixels.
    const qint64 buttonPicture = form->ActiveBtn->icon().cacheKey();
    const QIcon serving = form->Tip->servingPicture();
    const QIcon notServing = form->Tip->notServingPicture();
    EXPECT_EQ(trayPicture().cacheKey(), notServing.cacheKey());

    form->TrayMenu1->ActiveItem->trigger();
    ASSERT_GE(form->Sockets1->FListenSocket, 0);
    EXPECT_EQ(trayPicture().cacheKey(), serving.cacheKey());
    form->TrayMenu1->ActiveItem->trigger();
    EXPECT_EQ(trayPicture().cacheKey(), notServing.cacheKey());
    EXPECT_EQ(form->ActiveBtn->icon().cacheKey(), buttonPicture); // the button keeps its own picture

    // A picture of its own at every size a tray draws, and the two differ at each.
    for (const int size : {16, 22, 24, 32, 48}) {
        const QImage on = serving.pixmap(QSize(size, size)).toImage();
        const QImage off = notServing.pixmap(QSize(size, size)).toImage();
        // QIcon does not scale a pixmap up, but it does scale down, so the exact size has to be
        // among those the icon offers.
        EXPECT_TRUE(notServing.availableSizes().contains(QSize(size, size))) << size;
        EXPECT_EQ(off.size(), QSize(size, size)) << size;
        EXPECT_FALSE(on.isNull()) << size;
        // Both are brought to one format, so that the pixels alone decide.
        EXPECT_NE(on.convertToFormat(QImage::Format_ARGB32), off.convertToFormat(QImage::Format_ARGB32)) << size;
    }
}

} // namespace
