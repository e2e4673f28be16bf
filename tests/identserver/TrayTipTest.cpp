// TrayTip: the tip's lines for each state of the server, as a table, and the tray's cut of each line.
#include "identserver/TrayTip.h"
#include "tests/support/QStringPrinter.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

// 21 December 2026, 12:03:09 local time.
std::chrono::system_clock::time_point lookupTime()
{
    // QDateTime without a time zone argument means local time, so a tip that shows local hours
    // reads 12:03 in whatever zone the test runs. The 9 seconds are there to be dropped from the
    // expected text.
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(QDateTime(QDate(2026, 12, 21), QTime(12, 3, 9)).toMSecsSinceEpoch()));
}

// A state in the order of its fields, unset ones left as they start.
TrayTip::State tipState(bool active, const QString& userId = {}, const QString& system = {}, int busyPort = 0,
                        int retrySeconds = 0, const QStringList& routerLines = {},
                        std::optional<TrayTip::LastLookup> lastLookup = std::nullopt)
{
    // Fields without a parameter here, such as noUser, keep their default; a row that needs one
    // sets it on the returned state.
    TrayTip::State state;
    state.active = active;
    state.userId = userId;
    state.system = system;
    state.busyPort = busyPort;
    state.retrySeconds = retrySeconds;
    state.routerLines = routerLines;
    state.lastLookup = std::move(lastLookup);
    return state;
}

// Each row is judged twice: lines() must give the whole list, and text() the same list joined with
// line breaks. The expected order is status, missing User ID or busy port, router lines, last
// lookup.
TEST(TrayTip, LinesForEachState)
{
    const QString v4 = QStringLiteral("Router: port 113 open (IPv4)");
    const QString v6 = QStringLiteral("Router: port 113 open (IPv6)");
    const struct
    {
        const char* name;
        TrayTip::State state;
        QStringList lines;
    } cases[] = {
        {"not active", tipState(false), {QStringLiteral("Ident Server not active")}},
        {"serving",
         tipState(true, QStringLiteral("guest"), QStringLiteral("UNIX")),
         {QStringLiteral("Ident Server [guest UNIX]")}},
        {"the start's texts only while not active",
         tipState(false, QStringLiteral("guest"), QStringLiteral("UNIX")),
         {QStringLiteral("Ident Server not active")}},
        {"serving with the User ID cleared since",
         [] {
             // tipState has no parameter for noUser, so this lambda, called on the spot, builds a
             // serving state and adds it. The status line still shows the old "guest", and the row
             // expects the warning right below it.
             TrayTip::State state = tipState(true, QStringLiteral("guest"), QStringLiteral("UNIX"), 0, 0, {},
                                             TrayTip::LastLookup{lookupTime(), "::1"});
             state.noUser = QStringLiteral("No User ID");
             return state;
         }(),
         {QStringLiteral("Ident Server [guest UNIX]"), QStringLiteral("No User ID: lookups get ERROR : UNKNOWN-ERROR"),
          QStringLiteral("last lookup 12:03 from ::1")}},
        {"busy port tried again",
         tipState(false, {}, {}, 113, 5),
         {QStringLiteral("Ident Server not active"), QStringLiteral("Port 113 busy: trying again every 5 s")}},
        {"router lines under the status",
         tipState(true, QStringLiteral("guest"), QStringLiteral("UNIX"), 0, 0, {v4, v6}),
         {QStringLiteral("Ident Server [guest UNIX]"), v4, v6}},
        {"the last lookup at the end, hours and minutes",
         tipState(true, QStringLiteral("guest"), QStringLiteral("UNIX"), 0, 0, {v4},
                  TrayTip::LastLookup{lookupTime(), "::1"}),
         {QStringLiteral("Ident Server [guest UNIX]"), v4, QStringLiteral("last lookup 12:03 from ::1")}},
        {"all at once, in order",
         tipState(false, {}, {}, 1113, 2, {v4}, TrayTip::LastLookup{lookupTime(), "203.0.113.9"}),
         {QStringLiteral("Ident Server not active"), QStringLiteral("Port 1113 busy: trying again every 2 s"), v4,
          QStringLiteral("last lookup 12:03 from 203.0.113.9")}},
    };
    // The longest line in the table has 45 characters. A row with a line over 63 would fail the
    // text() check, as the join below expects uncut lines.
    for (const auto& c : cases) {
        EXPECT_EQ(TrayTip::lines(c.state), c.lines) << c.name;
        EXPECT_EQ(TrayTip::text(c.state), c.lines.join(u'\n')) << c.name; // all short enough to stay whole
    }
}

TEST(TrayTip, EachLineIsCutOnItsOwnTo63Characters)
{
    // The status is 14 characters before the name, 70 of name and 6 after it, 90 in all, well over
    // the limit.
    const TrayTip::State state =
        tipState(true, QString(70, u'u'), QStringLiteral("UNIX"), 0, 0, {}, TrayTip::LastLookup{lookupTime(), "::1"});
    const QString status = QStringLiteral("Ident Server [") + QString(70, u'u') + QStringLiteral(" UNIX]");
    EXPECT_EQ(TrayTip::lines(state).at(0), status); // the lines themselves are whole
    // 60 characters and three dots make 63, so the dots count towards the limit. Of the 70
    // letters, 46 are left.
    const QString cut = status.left(60) + QStringLiteral("...");
    // The second line has 26 characters and stays whole although the text is already past 63. This
    // would fail if the cut were made on the joined text.
    EXPECT_EQ(TrayTip::text(state), cut + QStringLiteral("\nlast lookup 12:03 from ::1"));
    EXPECT_EQ(cut.size(), 63);
}

} // namespace
