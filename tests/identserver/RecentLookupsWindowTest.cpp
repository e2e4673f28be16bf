// RecentLookupsWindow: the texts of each field of a lookup as the window lists it, and the keys and button that close
// it.
#include "identserver/RecentLookupsWindow.h"
#include "identserver/serving/RecentLookups.h"
#include "tests/support/QStringPrinter.h"

#include <QDateTime>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using Outcome = RecentLookups::Outcome;

namespace {

// Calls the text functions directly on a lookup filled by hand, without opening a window.
TEST(RecentLookupsWindow, ShowsEachFieldAsText)
{
    RecentLookups::Lookup lookup;
    lookup.address = "203.0.113.9";
    lookup.port = 51234;
    lookup.asked = PortPair{6193, 23};
    EXPECT_EQ(RecentLookupsWindow::askerText(lookup), "203.0.113.9:51234");
    EXPECT_EQ(RecentLookupsWindow::askedText(lookup), "6193, 23");
    // An IPv6 address has colons of its own, so brackets must set it apart from the port.
    lookup.address = "2001:db8::9";
    // A lookup without a port pair gives an empty text, not zeros.
    lookup.asked.reset();
    EXPECT_EQ(RecentLookupsWindow::askerText(lookup), "[2001:db8::9]:51234");
    EXPECT_EQ(RecentLookupsWindow::askedText(lookup), "");
    // The time point is built from a local date and time, so the expected text holds in whatever
    // time zone the test runs. The 3 and the 9 also show the padding to two digits.
    lookup.time = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(QDateTime(QDate(2026, 12, 21), QTime(12, 3, 9)).toMSecsSinceEpoch())); // local time
    EXPECT_EQ(RecentLookupsWindow::timeText(lookup), "12:03:09");
    const std::map<Outcome, QString> texts = {
        {Outcome::Answered, QStringLiteral("answered with USERID")},
        {Outcome::AnsweredNoUser, QStringLiteral("answered with ERROR: no User ID or System to name")},
        {Outcome::NoQueryInTime, QStringLiteral("no query line before the deadline")},
        {Outcome::Malformed, QStringLiteral("malformed query, answered for its connection")},
        {Outcome::ClosedByAsker, QStringLiteral("closed by the asker")},
        {Outcome::ClosedUnderPressure, QStringLiteral("closed under pressure, to make room")},
        {Outcome::NotConnected, QStringLiteral("refused: not connected to this host")},
    };
    for (const auto& [outcome, text] : texts)
        EXPECT_EQ(RecentLookupsWindow::outcomeText(outcome), text);
}

// One window is shown and closed three times, so closing must only hide it and not delete it. The
// lookups are declared first and so outlive the window.
TEST(RecentLookupsWindow, EscapeCtrlWAndCloseEachCloseIt)
{
    RecentLookups lookups;
    RecentLookupsWindow window(lookups);
    const auto closedBy = [&](const std::function<void()>& action) {
        window.show();
        window.activateWindow();
        // Key presses count only in an active window; if it is not active within five seconds the
        // attempt fails instead of sending keys to nowhere.
        if (!QTest::qWaitForWindowActive(&window, 5000))
            return false;
        window.LookupList->setFocus(); // the keys work wherever the focus is
        action();
        // Read straight after the action, so the window must close during the key or click itself.
        return !window.isVisible();
    };
    EXPECT_TRUE(closedBy([&] { QTest::keyClick(window.LookupList, Qt::Key_Escape); }));
    EXPECT_TRUE(closedBy([&] { QTest::keyClick(window.LookupList, Qt::Key_W, Qt::ControlModifier); }));
    EXPECT_TRUE(closedBy([&] { QTest::mouseClick(window.CloseBtn, Qt::LeftButton); }));
    // The ampersand makes o the button's Alt key.
    EXPECT_EQ(window.CloseBtn->text(), QStringLiteral("Cl&ose"));
}

} // namespace
