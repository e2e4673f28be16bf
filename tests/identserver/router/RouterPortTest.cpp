// Asking the router for port 113: the mapper's choices over scripted protocols, and the window's item, tip and menu.
#include "identserver/TrayMenu.h"
#include "identserver/router/DefaultGateway.h"
#include "identserver/router/MappingRelease.h"
#include "identserver/router/PublicAddress.h"
#include "identserver/router/RouterLeftover.h"
#include "identserver/router/RouterPortMapper.h"
#include "tests/identserver/ServerFormFixture.h"
#include "tests/identserver/router/ScriptedRouter.h"
#include "tests/support/QStringPrinter.h"

#include <QAction>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

namespace {

using Kind = MappingAnswer::Kind;
using namespace std::chrono_literals;

// Holds only the part before the retry time, so it matches lines that have passed through
// withoutRetry, not the raw status line after a failure.
const QString noRouter = QStringLiteral("No router answered (UPnP, NAT-PMP, PCP)");

// Answers are used up one per map call, and the last one repeats: a later test scripts a grant and
// one silence, yet expects three or more map calls. With records set, the mapping goes back as
// "give back scripted" instead of "unmap", because the mapper then works from a stored record.
ScriptedRouter::Script script(const std::string& name, std::deque<MappingAnswer> answers,
                              std::chrono::milliseconds delay = 0ms, bool records = false)
{
    return ScriptedRouter::Script{name, std::move(answers), delay, records};
}

// The three IPv4 protocols in the mapper's order, answering as given.
std::vector<ScriptedRouter::Script> ipv4(MappingAnswer natPmp, MappingAnswer pcp, MappingAnswer upnp)
{
    // The order matters. Tests read which protocols were asked from the list of calls, so a grant
    // placed after the expected stop shows up as an extra call if the search runs on.
    return {script("NAT-PMP", {natPmp}), script("PCP", {pcp}), script("UPnP", {upnp})};
}

// The lines without the time of the next try after a failure ("; asking again at 03:12").
QStringList withoutRetry(QStringList lines)
{
    // Anchored at the end, so only the suffix goes and a reason in the middle of the line stays
    // whole. Static, so the pattern is compiled once for all the polling calls.
    static const QRegularExpression retry(QStringLiteral("; asking again at \\d\\d:\\d\\d$"));
    for (QString& line : lines)
        line.remove(retry);
    return lines;
}

// Polls while the event loop runs, which lets the mapper's results reach this thread. It returns
// at the first match, so a passing state is enough; tests that care about what follows check the
// calls or wait a little longer. An empty list means that no status line is shown.
bool settles(const RouterPortMapper& mapper, const QStringList& lines)
{
    return QTest::qWaitFor([&] { return withoutRetry(mapper.statusLines()) == lines; }, 10000);
}

// std::count returns a signed number; the cast lets callers compare with unsigned literals without
// mixing signs.
std::size_t count(const std::vector<std::string>& calls, const std::string& call)
{
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// One row of the table: what both families' protocols answer, and what the mapper must then show,
// call and hold.
struct ChoiceCase
{
    // Also becomes the suffix of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    std::vector<ScriptedRouter::Script> v4;
    // Empty when the row offers no IPv6 protocol at all, which differs from one that is asked and
    // stays silent.
    std::vector<ScriptedRouter::Script> v6;
    // The IPv4 line comes before the IPv6 line, whichever family finished first.
    QStringList lines;
    // Compared sorted, so a name must appear as often as it is called but its place in the list
    // says nothing.
    std::vector<std::string> calls;
    // Empty when no IPv4 protocol holds the port, even if IPv6 got its pinhole.
    std::string holder; // of IPv4
};

// GoogleTest finds this overload by argument type and prints the row's name on failure; otherwise
// it would dump the bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class RouterChoice : public ::testing::TestWithParam<ChoiceCase>
{
};

// The mapper keeps its own timing here, with a first retry after a minute, so a row that ends in
// failure is not asked again while the test looks.
TEST_P(RouterChoice, FirstAnswerDecidesAndSaysWhatHappened)
{
    ScriptedRouter router;
    router.SetIpv4(GetParam().v4);
    router.SetIpv6(GetParam().v6);
    // Declared after the router so that it is destroyed first: its destructor still gives mappings
    // back through the scripted protocols.
    RouterPortMapper mapper(nullptr, 113, router.Maker());
    mapper.setWanted(true);
    // Each family asks on its own thread: the calls of both interleave, and either may end first.
    const auto sorted = [](std::vector<std::string> calls) {
        std::sort(calls.begin(), calls.end());
        return calls;
    };
    const std::vector<std::string> expected = sorted(GetParam().calls);
    // Waits for lines and calls together. In the row with a silent IPv6 router the IPv4 line may
    // already be right while the IPv6 protocol has not been asked yet, so the lines alone would
    // end the wait too early.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return withoutRetry(mapper.statusLines()) == GetParam().lines && sorted(router.Calls()) == expected; },
        10000))
        << mapper.statusLines().join(u'|').toStdString();
    QTest::qWait(50); // nothing further comes
    // Checked again after the pause, because the wait above stops at the first match and would
    // miss a late answer that changes the line or a further protocol being asked.
    EXPECT_EQ(withoutRetry(mapper.statusLines()), GetParam().lines);
    EXPECT_EQ(sorted(router.Calls()), expected);
    EXPECT_EQ(mapper.holders()[0], GetParam().holder);
}

// Silence is the one answer in the table that passes the search on to the next protocol; a grant,
// a refusal or a grant of no use ends it.
const MappingAnswer none = ScriptedRouter::Of(Kind::NoAnswer);
const MappingAnswer granted = ScriptedRouter::Granted("198.51.100.7");

// Where the search must stop early, later protocols are scripted to grant, so asking them would
// change both the line and the calls. In the row with a refusal, NAT-PMP is silent, PCP refuses
// and UPnP would have granted: the expected calls end at PCP. In the IPv6 pinhole row "PCP map"
// stands twice, once for each family.
INSTANTIATE_TEST_SUITE_P(
    Table, RouterChoice,
    ::testing::Values(
        ChoiceCase{"nat_pmp_first",
                   ipv4(granted, granted, granted),
                   {},
                   {QStringLiteral("Port 113 open on the router at 198.51.100.7")},
                   {"NAT-PMP map"},
                   "NAT-PMP"},
        ChoiceCase{"upnp_after_two_silent",
                   ipv4(none, none, granted),
                   {},
                   {QStringLiteral("Port 113 open on the router at 198.51.100.7")},
                   {"NAT-PMP map", "PCP map", "UPnP map"},
                   "UPnP"},
        ChoiceCase{"no_router", ipv4(none, none, none), {}, {noRouter}, {"NAT-PMP map", "PCP map", "UPnP map"}, ""},
        ChoiceCase{"refusal_ends_the_search",
                   ipv4(none, ScriptedRouter::Refused("not authorized"), granted),
                   {},
                   {QStringLiteral("The router refused: not authorized")},
                   {"NAT-PMP map", "PCP map"},
                   ""},
        ChoiceCase{"held_by_another",
                   ipv4(ScriptedRouter::Of(Kind::HeldElsewhere), granted, granted),
                   {},
                   {QStringLiteral("Port 113 on the router is held by another computer")},
                   {"NAT-PMP map"},
                   ""},
        // A grant the protocol itself found of no use (and gave back) ends the search like a refusal.
        ChoiceCase{"shared_address_ends_the_search",
                   ipv4(ScriptedRouter::Judged(Kind::NotPublic, "100.64.1.2"), granted, granted),
                   {},
                   {QStringLiteral("The router's outside address 100.64.1.2 is not public: another router or your "
                                   "provider's NAT stands before it, so lookups from the Internet cannot reach this "
                                   "computer")},
                   {"NAT-PMP map"},
                   ""},
        ChoiceCase{"other_port_ends_the_search",
                   ipv4(ScriptedRouter::Judged(Kind::OtherPort, "", 114), granted, granted),
                   {},
                   {QStringLiteral("The router offered port 114 instead of 113: another computer may hold 113, or "
                                   "the router may not allow it")},
                   {"NAT-PMP map"},
                   ""},
        ChoiceCase{"ipv6_pinhole_beside_no_ipv4",
                   ipv4(none, none, none),
                   {script("PCP", {ScriptedRouter::Granted("2001:db8:77::2")})},
                   {noRouter, QStringLiteral("Port 113 open on the router at 2001:db8:77::2")},
                   {"NAT-PMP map", "PCP map", "UPnP map", "PCP map"},
                   ""},
        ChoiceCase{"silent_ipv6_adds_no_line",
                   ipv4(granted, none, none),
                   {script("PCP", {none})},
                   {QStringLiteral("Port 113 open on the router at 198.51.100.7")},
                   {"NAT-PMP map", "PCP map"},
                   "NAT-PMP"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& row) { return std::string(row.param.name); });

// Covers a mapping granted by the second protocol: the unmap must go to PCP, which holds it, and
// not to NAT-PMP, which was asked first and stayed silent.
TEST(RouterPortMapper, GivesTheMappingBackWhenNoLongerWanted)
{
    ScriptedRouter router;
    router.SetIpv4(ipv4(none, granted, none));
    RouterPortMapper mapper(nullptr, 113, router.Maker());
    mapper.setWanted(true);
    ASSERT_TRUE(settles(mapper, {QStringLiteral("Port 113 open on the router at 198.51.100.7")}));
    mapper.setWanted(false);
    // The calls are read as soon as the line is gone, so this also requires that the unmap goes
    // out before the status empties.
    ASSERT_TRUE(settles(mapper, {}));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"NAT-PMP map", "PCP map", "PCP unmap"}));
    EXPECT_EQ(mapper.holders()[0], "");
}

// Short waits for the tests: a failure is asked again after 100 ms, 200 ms, ... 400 ms.
RouterPortMapper::Timing quick()
{
    RouterPortMapper::Timing timing;
    // The floor for a renewal: half of a 0 s lease would be no wait at all, so such a lease is
    // renewed after 50 ms instead of in a tight loop.
    timing.shortestRenewal = 50ms;
    // The wait between tries of an unanswered renewal while the lease still runs, apart from the
    // retry after a failure set below.
    timing.renewalRetry = 100ms;
    timing.firstRetry = 100ms;
    // The cap on the doubling: the waits go 100, 200, 400 and then stay at 400 ms.
    timing.longestRetry = 400ms;
    timing.networkSettle = 10ms;
    return timing;
}

// Carries the same address as the shared grant, so both must change together.
const QString openLine = QStringLiteral("Port 113 open on the router at 198.51.100.7");

// UPnP is scripted to grant, so falling back to it after the lost renewal would show as an open
// port instead of the failure line.
TEST(RouterPortMapper, AnUnansweredRenewalNamesTheProtocolAsked)
{
    ScriptedRouter router;
    // A lease of 0 s runs out before the renewal: unanswered, it is given back and said so.
    router.SetIpv4({script("PCP", {ScriptedRouter::Granted("198.51.100.7", 0s), none}), script("UPnP", {granted})});
    RouterPortMapper mapper(nullptr, 113, router.Maker(), router.Environment());
    RouterPortMapper::Timing timing = quick();
    // With the short retry the mapper would start a new search 100 ms after the failure and add
    // calls before they are compared; an hour keeps the failure line and the list of calls still.
    timing.firstRetry = timing.longestRetry = 1h;
    mapper.setTiming(timing);
    mapper.setWanted(true);
    ASSERT_TRUE(settles(mapper, {QStringLiteral("The router did not answer the renewal (PCP)")}));
    const std::vector<std::string> calls = router.Calls();
    EXPECT_EQ(calls, (std::vector<std::string>{"PCP map", "PCP map", "PCP unmap"})); // UPnP was not asked
}

TEST(RouterPortMapper, RenewsWithTheProtocolThatGrantedAndGivesBackWhenRefused)
{
    ScriptedRouter router;
    // Granted for 0 s: renewed after the shortest wait, by NAT-PMP alone, until it refuses.
    router.SetIpv4(
        {script("NAT-PMP", {ScriptedRouter::Granted("198.51.100.7", 0s), ScriptedRouter::Granted("198.51.100.7", 0s),
                            ScriptedRouter::Refused("out of resources"), none}),
         script("PCP", {none})});
    RouterPortMapper mapper(nullptr, 113, router.Maker(), router.Environment());
    RouterPortMapper::Timing timing = quick();
    timing.firstRetry = timing.longestRetry = 1h;
    mapper.setTiming(timing);
    mapper.setWanted(true);
    ASSERT_TRUE(settles(mapper, {QStringLiteral("The router refused: out of resources")}));
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"NAT-PMP map", "NAT-PMP map", "NAT-PMP map", "NAT-PMP unmap"}));
    // Reads the raw line, because settles compares it with the retry time already removed and so
    // cannot tell whether that time was there.
    EXPECT_EQ(mapper.holders()[0], "");
    // The line says when the router is asked again.
    EXPECT_TRUE(mapper.statusLines()[0].contains(QRegularExpression("; asking again at \\d\\d:\\d\\d$")))
        << mapper.statusLines()[0].toStdString();
}

// Keeps the mapper's own timing, so it shows that the default shortest renewal does not push the
// renewal of a short lease past its end.
TEST(RouterPortMapper, RenewsATwoSecondLeaseHalfWay)
{
    ScriptedRouter router;
    router.SetIpv4({script("NAT-PMP", {ScriptedRouter::Granted("198.51.100.7", 2s)})});
    RouterPortMapper mapper(nullptr, 113, router.Maker(), router.Environment());
    mapper.setWanted(true);
    ASSERT_TRUE(settles(mapper, {openLine}));
    // Taken once the polling has noticed the line, slightly after the real grant, so the measured
    // time comes out a little under the full second.
    const auto grantedAt = std::chrono::steady_clock::now();
    // The single scripted answer repeats, so each renewal is granted for 2 s again and the next
    // one follows about a second later; polling sees the count at exactly two well before that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(router.Calls(), "NAT-PMP map") == 2; }, 5000));
    const auto renewedAfter = std::chrono::steady_clock::now() - grantedAt;
    // At half the lease, not at its end (nor 30 s later).
    EXPECT_GT(renewedAfter, 700ms);
    // Half of 2 s is 1 s. The bounds leave room for a slow machine on both sides while still
    // ruling out a renewal at the end of the lease.
    EXPECT_LT(renewedAfter, 1700ms);
    EXPECT_EQ(mapper.statusLines(), QStringList{openLine});
}

TEST(RouterPortMapper, AnUnansweredRenewalIsSentAgainWhileTheLeaseLasts)
{
    ScriptedRouter router;
    // A router silent for two tries keeps the mapping: the line never changes.
    router.SetIpv4({script(
        "NAT-PMP",
        {ScriptedRouter::Granted("198.51.100.7", 1s), none, none, ScriptedRouter::Granted("198.51.100.7", 1h)}, 0ms)});
    RouterPortMapper mapper(nullptr, 113, router.Maker(), router.Environment());
    mapper.setTiming(quick());
    QStringList seen;
    // Collects each status the mapper reports, so a failure line shown only briefly between two
    // polls is caught too.
    mapper.OnStatusChanged = [&] { seen << mapper.statusLines(); };
    mapper.setWanted(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(router.Calls(), "NAT-PMP map") == 4; }, 5000));
    // A pause as long as one renewal retry: a fifth request would arrive in it if the hour's grant
    // had not stopped the tries.
    QTest::qWait(100);
    EXPECT_EQ(router.Calls(), (std::vector<std::string>(4, "NAT-PMP map")));
    // Drops repeats and keeps the order of first appearance. A notice without a change does no
    // harm, while any other line shown in between would stay in the list.
    seen.removeDuplicates();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Asking the router to open port 113..."), openLine}));

    // Silent until the lease ran out: given back, and the line says so and when it asks again.
    ScriptedRouter gone;
    // UPnP would grant at once, so the count of its calls shows that the mapper does not turn to
    // another protocol while trying to keep a mapping.
    gone.SetIpv4({script("NAT-PMP", {ScriptedRouter::Granted("198.51.100.7", 1s), none}), script("UPnP", {granted})});
    RouterPortMapper lost(nullptr, 113, gone.Maker(), gone.Environment());
    RouterPortMapper::Timing timing = quick();
    timing.firstRetry = timing.longestRetry = 1h;
    lost.setTiming(timing);
    lost.setWanted(true);
    ASSERT_TRUE(settles(lost, {QStringLiteral("The router did not answer the renewal (NAT-PMP)")}));
    const std::vector<std::string> calls = gone.Calls();
    EXPECT_GE(count(calls, "NAT-PMP map"), 3u); // the grant, the renewal at 500 ms, tries until 1 s
    EXPECT_EQ(count(calls, "UPnP map"), 0u);    // only the protocol that held it was asked
    // The give-back comes last: the tries have ended with the lease, and the new search is an hour
    // away.
    EXPECT_EQ(calls.back(), "NAT-PMP unmap");
    EXPECT_TRUE(lost.statusLines()[0].contains("; asking again at "));
}

TEST(RouterPortMapper, AsksAgainAfterAFailureWithLongerWaits)
{
    using namespace std::chrono;
    const RouterPortMapper::Timing timing; // the program's own: minutes
    std::vector<minutes> delays;
    // The delay doubles from one minute and stops at thirty: the fifth attempt waits 16 minutes,
    // the sixth would wait 32 and is cut to 30, and later ones stay there.
    for (int attempt = 1; attempt <= 8; ++attempt)
        delays.push_back(duration_cast<minutes>(RouterPortMapper::retryDelay(attempt, timing)));
    EXPECT_EQ(delays, (std::vector<minutes>{1min, 2min, 4min, 8min, 16min, 30min, 30min, 30min}));

    // No router, a refusal, then a grant: asked again by itself each time.
    ScriptedRouter router;
    // Silence, then a refusal 100 ms later, then a grant after a further 200 ms. A refusal ends
    // one search but not the asking, which goes on as after silence.
    router.SetIpv4({script("NAT-PMP", {none, ScriptedRouter::Refused("not authorized"), granted})});
    RouterPortMapper mapper(nullptr, 113, router.Maker(), router.Environment());
    mapper.setTiming(quick());
    QStringList seen;
    // The retry time is removed before storing, since the clock time in it would make the expected
    // list depend on when the test runs.
    mapper.OnStatusChanged = [&] { seen << withoutRetry(mapper.statusLines()); };
    mapper.setWanted(true);
    ASSERT_TRUE(settles(mapper, {openLine}));
    // The asking line counts once here, even if it is shown again at a later try.
    seen.removeDuplicates();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Asking the router to open port 113..."), noRouter,
                                 QStringLiteral("The router refused: not authorized"), openLine}));
    EXPECT_EQ(router.Calls(), (std::vector<std::string>(3, "NAT-PMP map")));
}

TEST(RouterPortMapper, FollowsTheNetwork)
{
    ScriptedRouter router;
    // NAT-PMP is silent and PCP holds the port, so the later calls can tell whether the mapper
    // begins with the protocol that worked or starts again from the top of the list.
    router.SetIpv4({script("NAT-PMP", {none}), script("PCP", {granted}, 0ms, true)});
    RouterPortMapper mapper(nullptr, 113, router.Maker(), router.Environment());
    mapper.setTiming(quick());
    mapper.setWanted(true);
    ASSERT_TRUE(settles(mapper, {openLine}));
    // Messages that change nothing here (another interface) ask nothing.
    mapper.networkChanged();
    // Well past the 10 ms settle time, so a request caused by the message would have gone out by
    // now.
    QTest::qWait(100);
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"NAT-PMP map", "PCP map"}));
    // Another gateway: the old router gets its mapping back (from the record), the new one is
    // asked at once, first with the protocol that held it.
    router.SetNetwork("192.0.2.9 from 192.0.2.10");
    mapper.networkChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return router.Calls().size() == 4; }, 5000));
    // The order is part of the rule: the old mapping is returned before the new one is asked for,
    // and NAT-PMP is not tried again although it stands first.
    EXPECT_EQ(router.Calls(),
              (std::vector<std::string>{"NAT-PMP map", "PCP map", "PCP give back scripted", "PCP map"}));
    EXPECT_TRUE(settles(mapper, {openLine}));

    // After a sleep the lease may have run out: renewed at once, not an hour later.
    mapper.resumed();
    // The grant lasts an hour, so without the wake-up call the next renewal would lie far beyond
    // this 5 s wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(router.Calls(), "PCP map") == 3; }, 5000));

    // After a failure, a new network is asked at once, not when the wait is over.
    ScriptedRouter failing;
    // The second answer would grant, but the normal retry is an hour away; only the change of
    // network can bring the open line within the wait.
    failing.SetIpv4({script("NAT-PMP", {none, granted})});
    RouterPortMapper waiting(nullptr, 113, failing.Maker(), failing.Environment());
    RouterPortMapper::Timing timing = quick();
    timing.firstRetry = timing.longestRetry = 1h;
    waiting.setTiming(timing);
    waiting.setWanted(true);
    ASSERT_TRUE(settles(waiting, {noRouter}));
    failing.SetNetwork("198.51.100.1 from 198.51.100.2");
    waiting.networkChanged();
    ASSERT_TRUE(settles(waiting, {openLine}));
}

// A record lets a later run return a mapping that this one could not. It must exist while the
// router may hold the port, go once a give-back is answered, and stay when none is.
TEST(RouterPortMapper, KeepsARecordWhileSomethingMayBeLeftMapped)
{
    ScriptedRouter router;
    router.SetIpv4({script("PCP", {granted}, 0ms, true)});
    RouterPortMapper mapper(nullptr, 113, router.Maker(), router.Environment());
    int told = 0;
    mapper.OnLeftoverChanged = [&] { ++told; };
    EXPECT_TRUE(mapper.leftover().empty());
    mapper.setWanted(true);
    ASSERT_TRUE(settles(mapper, {openLine}));
    const std::vector<MappingRecord> held = mapper.leftover();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].protocol, "PCP");
    EXPECT_EQ(held[0].gateway, "scripted");
    EXPECT_EQ(held[0].internalPort, 113);
    // The end is stored as wall-clock time, which still means something in a later run. The lease
    // is 3600 s, and the bound of 3000 s leaves ten minutes of slack.
    EXPECT_GT(held[0].until, std::time(nullptr) + 3000); // the hour's lease
    // Waited for rather than read, as the notice of the changed record may come after the status
    // line has settled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return told > 0; }, 1000));
    mapper.setWanted(false);
    ASSERT_TRUE(settles(mapper, {}));
    EXPECT_TRUE(mapper.leftover().empty());
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"PCP map", "PCP give back scripted"}));

    // A router that does not answer the give-back may keep it: the record stays.
    ScriptedRouter silent;
    silent.SetIpv4({script("PCP", {granted}, 0ms, true)});
    // False makes the scripted router leave give-backs unanswered.
    RouterPortMapper kept(nullptr, 113, silent.Maker(), silent.Environment(false));
    kept.setWanted(true);
    ASSERT_TRUE(settles(kept, {openLine}));
    // Ends the mapper with at most a short wait. The give-back has no answer by then, and that
    // must not be taken as success.
    kept.finish(200ms);
    ASSERT_EQ(kept.leftover().size(), 1u);
    EXPECT_EQ(kept.leftover()[0].protocol, "PCP");

    // A lease without end (UPnP 725, asked again with lease 0) is recorded as never running out.
    ScriptedRouter always;
    MappingAnswer permanent = ScriptedRouter::Granted("198.51.100.7", 3600s);
    // The flag outweighs the 3600 s given above: the record must end at 0, which stands for no
    // end, and not at an hour from now.
    permanent.permanent = true;
    always.SetIpv4({script("UPnP", {permanent}, 0ms, true)});
    RouterPortMapper upnp(nullptr, 113, always.Maker(), always.Environment(false));
    upnp.setWanted(true);
    ASSERT_TRUE(settles(upnp, {openLine}));
    // A record exists from the moment a request is out, so its end time may be filled in after the
    // line shows the port open; hence the wait for 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !upnp.leftover().empty() && upnp.leftover()[0].until == 0; }, 1000));
    upnp.finish(200ms); // unanswered: kept for the next start
    ASSERT_EQ(upnp.leftover().size(), 1u);
    EXPECT_EQ(upnp.leftover()[0].until, 0);
}

TEST(RouterPortMapper, GivesBackARequestStillOnItsWayAtTheEnd)
{
    ScriptedRouter router;
    // The request went out; the answer takes 3 s (a UPnP answer that drips).
    router.SetIpv4({script("UPnP", {granted}, 3s, true)});
    RouterPortMapper mapper(nullptr, 113, router.Maker(), router.Environment());
    mapper.setWanted(true);
    // The record is written for the outgoing request and not for the answer, which makes it the
    // sign that the request is on its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mapper.leftover().empty(); }, 5000));
    const auto start = std::chrono::steady_clock::now();
    mapper.finish(400ms);
    // Between the 400 ms allowed and the 3 s the answer needs, so waiting for the blocked request
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"UPnP map", "UPnP give back scripted"}));
    EXPECT_TRUE(mapper.leftover().empty());
}

TEST(RouterPortMapper, AnUnansweredRequestIsDeletedBeforeTheNextProtocolIsAsked)
{
    ScriptedRouter router;
    // PCP's request went out and nothing answered in time: a late grant would stay without
    // the delete that follows it.
    router.SetIpv4({script("PCP", {none}, 0ms, true), script("UPnP", {granted}, 0ms, true)});
    RouterPortMapper mapper(nullptr, 113, router.Maker(), router.Environment());
    mapper.setWanted(true);
    ASSERT_TRUE(settles(mapper, {openLine}));
    // The delete stands between the two map calls. If it came after UPnP's grant it could hit a
    // port that is already in use through the other protocol.
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"PCP map", "PCP give back scripted", "UPnP map"}));
    // PCP's record is gone because its give-back was answered, although its request was not.
    ASSERT_EQ(mapper.leftover().size(), 1u); // UPnP's, which holds the port
    EXPECT_EQ(mapper.leftover()[0].protocol, "UPnP");
}

TEST(RouterPortMapper, AnEarlierRunsLeftoverGoesBackBeforeAnythingIsAsked)
{
    ScriptedRouter router;
    router.SetIpv4({script("NAT-PMP", {granted})});
    RouterPortMapper mapper(nullptr, 113, router.Maker(), router.Environment());
    // An end of 0 means the lease does not run out, so this one is still worth returning however
    // old it is.
    MappingRecord earlier{"NAT-PMP", AF_INET, "192.0.2.1", {}, {}, 113, "192.0.2.2", 0};
    // Ended ten seconds ago: the router has dropped the mapping by itself, so asking would only
    // cost time.
    MappingRecord ranOut{"PCP", AF_INET6, "2001:db8::1", {}, "00", 113, {}, std::time(nullptr) - 10};
    // Comes before the port is wanted, and the expected calls hold the mapper to that order:
    // otherwise the old record's delete could remove the new mapping.
    mapper.giveBackLeftover({earlier, ranOut});
    mapper.setWanted(true);
    ASSERT_TRUE(settles(mapper, {openLine}));
    // The IPv6 record's lease ran out: dropped without asking.
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"NAT-PMP give back 192.0.2.1", "NAT-PMP map"}));
    EXPECT_TRUE(mapper.leftover().empty());

    // A router that cannot be reached now: the record stays, and is tried again on another
    // network (the item off: nothing else is asked).
    ScriptedRouter away;
    RouterPortMapper off(nullptr, 113, away.Maker(), away.Environment(false));
    // The short settle time lets the pause below show that nothing is asked again.
    off.setTiming(quick());
    off.giveBackLeftover({earlier});
    ASSERT_TRUE(QTest::qWaitFor([&] { return away.Calls().size() == 1; }, 5000));
    off.networkChanged(); // the same network
    QTest::qWait(100);
    // The same network would give the same silence, so a message alone does not start another try.
    EXPECT_EQ(away.Calls().size(), 1u);
    away.SetNetwork("198.51.100.1 from 198.51.100.2");
    off.networkChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return away.Calls().size() == 2; }, 5000));
    EXPECT_EQ(away.Calls(), (std::vector<std::string>(2, "NAT-PMP give back 192.0.2.1")));
    // Compared whole: after two failed tries the record must be unchanged, so that it can still
    // name the right router and port later.
    EXPECT_EQ(off.leftover(), std::vector<MappingRecord>{earlier});
}

// Calls giveBack directly against a real socket, because the scripted router cannot show how the
// HTTP client treats an answer that trickles in.
TEST(RouterGiveBack, AUpnpRouterThatDripsItsAnswerIsLeftBehindAtTheDeadline)
{
    // A control URL on loopback whose server reads the request and answers a byte a second.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname then reads the chosen
    // port back for the control URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening before the thread starts lets the system queue a connection that arrives before
    // accept is called.
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Atomic because the test's thread sets it while the answering thread reads it.
    std::atomic<bool> stop = false;
    std::thread dripper([&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0)
            return;
        char request[4096];
        (void)::recv(peer, request, sizeof request, 0);
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
        // Leaves out the literal's closing zero. The 41 bytes at 200 ms each take about 8 s, and
        // each one would restart a timeout counted per read, so only a deadline for the whole
        // exchange ends it in time. The client hangs up early, and MSG_NOSIGNAL keeps a write to
        // the closed connection from killing the test.
        for (std::size_t i = 0; i < sizeof answer - 1 && !stop; ++i) {
            (void)::send(peer, answer + i, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(200ms);
        }
        ::close(peer);
    });
    const MappingRecord record{"UPnP",
                               AF_INET,
                               "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ctl/IPConn",
                               "urn:schemas-upnp-org:service:WANIPConnection:1",
                               {},
                               113,
                               "127.0.0.1",
                               0};
    const auto start = std::chrono::steady_clock::now();
    // The deadline is a point in time, not a duration, so connecting, sending and reading share
    // the same 300 ms.
    EXPECT_FALSE(giveBack(record, start + 300ms)); // not known to be gone: the record stays
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Set before the join so that the loop ends after its current byte. The shutdown wakes the
    // thread if it still sits in accept, and the listener is closed only after the thread has
    // ended, so its number cannot be reused under it.
    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    dripper.join();
    ::close(listener);
}

TEST(RouterLeftoverRecord, EncodesAndDecodes)
{
    // The rows cover both families, an end of 0, empty optional parts and another port. The last
    // holds the very characters that separate fields and records, which must come back unchanged
    // instead of splitting the record.
    const std::vector<MappingRecord> records{
        {"NAT-PMP", AF_INET, "192.168.77.1", {}, {}, 113, "192.168.77.2", 1767500000},
        {"UPnP",
         AF_INET,
         "http://192.168.77.1:5000/ctl/IPConn",
         "urn:schemas-upnp-org:service:WANIPConnection:2",
         {},
         10113,
         "192.168.77.2",
         0},
        {"PCP", AF_INET6, "2001:db8:77::1", {}, "00112233445566778899aabb", 113, "2001:db8:77::2", 42},
        {"UPnP", AF_INET6, "http://x/a b|c", "s", "7", 113, {}, 5}, // router text with a space and a bar
    };
    const QString value = RouterLeftover::encode(records);
    EXPECT_TRUE(value.startsWith("NAT-PMP IPv4 192.168.77.1 113 client=192.168.77.2 until=1767500000 | UPnP IPv4 "))
        << value.toStdString();
    EXPECT_EQ(RouterLeftover::decode(value), records);
    // A missing setting reads as no records, not as an error.
    EXPECT_TRUE(RouterLeftover::decode(QString()).empty());
    // A hand-edited value: the malformed parts are left out, the rest kept.
    EXPECT_EQ(RouterLeftover::decode("SMTP IPv4 1.2.3.4 113 | NAT-PMP IPv5 1.2.3.4 113 | PCP IPv4 1.2.3.4 0 | "
                                     "NAT-PMP IPv4 1.2.3.4 113 until=x | NAT-PMP IPv4 192.168.77.1 113 until=1")
                  .size(),
              1u);
}

TEST(RouterPortMapper, FinishGivesBackAndNeverWaitsLongOnASilentRouter)
{
    ScriptedRouter router;
    router.SetIpv4({script("NAT-PMP", {granted})});
    {
        RouterPortMapper mapper(nullptr, 113, router.Maker());
        mapper.setWanted(true);
        ASSERT_TRUE(settles(mapper, {QStringLiteral("Port 113 open on the router at 198.51.100.7")}));
    } // the destructor finishes
    // The first mapper is gone by now, so its unmap must have been made before the destructor
    // returned.
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"NAT-PMP map", "NAT-PMP unmap"}));

    ScriptedRouter silent;
    // Four seconds of silence stand for a protocol blocked in its own wait, which cannot be cut
    // short from outside.
    silent.SetIpv4({script("UPnP", {none}, 4s)});
    RouterPortMapper mapper(nullptr, 113, silent.Maker());
    mapper.setWanted(true);
    // Makes sure the protocol has really been entered; finishing before that would find nothing to
    // wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !silent.Calls().empty(); }, 5000));
    const auto start = std::chrono::steady_clock::now();
    mapper.finish(200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s); // not the 4 s the router takes
}

TEST(RouterAddress, PublicOrNot)
{
    for (const char* address : {"198.51.100.7", "203.0.113.1", "8.8.8.8", "100.63.255.255", "100.128.0.1", "172.32.0.1",
                                "2001:db8:77::2", "2a00:1450::1"})
        EXPECT_TRUE(IsPublicAddress(address)) << address;
    for (const char* address : {"100.64.1.2", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.77.1", "127.0.0.1",
                                "169.254.1.1", "0.0.0.0", "192.0.0.9", "198.18.0.1", "224.0.0.1", "255.255.255.255",
                                "fd77:77::2", "fe80::1", "::1", "::", "::ffff:1.2.3.4", "", "router"})
        EXPECT_FALSE(IsPublicAddress(address)) << address;
}

TEST(RouterAddress, DefaultGatewaysFromTheRouteTables)
{
    const std::string v4 = testing::TempDir() + "route";
    // The kernel prints IPv4 addresses as numbers in host order, so on a little-endian machine
    // 014DA8C0 is read from its last byte: C0 A8 4D 01, or 192.168.77.1. The first row is the
    // local network with no gateway and must be passed over; the default route has destination and
    // mask 0.
    std::ofstream(v4) << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                         "eth0\t004DA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
                         "eth0\t00000000\t014DA8C0\t0003\t0\t0\t0\t00000000\n";
    const auto gateway = DefaultGatewayIpv4(v4);
    ASSERT_TRUE(gateway);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &gateway->sin_addr, text, sizeof text);
    EXPECT_STREQ(text, "192.168.77.1");

    const std::string v6 = testing::TempDir() + "ipv6_route";
    // The IPv6 table prints its bytes in network order, so nothing is swapped here. Prefix lengths
    // are hexadecimal: 40 is the /64 of the local network, and 00 with an all-zero destination is
    // the default route, whose next hop is wanted.
    std::ofstream(v6) << "20010db8007700000000000000000000 40 00000000000000000000000000000000 00 "
                         "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
                         "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                         "20010db8007700000000000000000001 00000400 00000001 00000000 00000003     eth0\n";
    const auto gateway6 = DefaultGatewayIpv6(v6);
    ASSERT_TRUE(gateway6);
    char text6[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &gateway6->sin6_addr, text6, sizeof text6);
    EXPECT_STREQ(text6, "2001:db8:77::1");

    // A table with only its header, and below it a file that does not exist, both mean that there
    // is no gateway.
    std::ofstream(v4, std::ios::trunc) << "Iface\tDestination\tGateway\n";
    EXPECT_FALSE(DefaultGatewayIpv4(v4));
    EXPECT_FALSE(DefaultGatewayIpv6(testing::TempDir() + "missing"));
}

// ---- the window's item, tip and menu ----

class RouterPortItem : public ServerFormFixture
{
protected:
    // `answered`: whether the router answers a give-back.
    void startWithRouter(bool answered = true)
    {
        // Puts the scripted protocols and environment in place of the real ones before the window
        // is built, so the window's start already talks to the script.
        IdentSettingsSetup setup{path, &tray, "0"};
        setup.routerProtocols = router.Maker();
        setup.routerEnvironment = router.Environment(answered);
        form = std::make_unique<TIdentSettings>(nullptr, setup);
    }
    QString statusLine() const
    {
        QAction* line = form->TrayMenu1->RouterStatusItems[0];
        // A hidden item may still hold old text, so an invisible one counts as no line.
        return line->isVisible() ? line->text() : QString();
    }
    ScriptedRouter router;
};

// All three protocols would grant, so a single request made without the setting would appear in
// the calls.
TEST_F(RouterPortItem, OffByDefaultAsksNothing)
{
    router.SetIpv4(ipv4(granted, granted, granted));
    writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
    startWithRouter();
    ASSERT_TRUE(inTray());
    // Time for a request from the mapper's own thread to show up, since nothing can be waited for
    // when nothing should happen.
    QTest::qWait(200);
    EXPECT_FALSE(form->TrayMenu1->RouterPortItem->isChecked());
    EXPECT_TRUE(router.Calls().empty());
    EXPECT_EQ(tip(), QStringLiteral("Ident Server [guest UNIX]"));
    EXPECT_EQ(statusLine(), QString());
}

TEST_F(RouterPortItem, StatusInTheTipAndMenuWhileActiveAndGoneWhenUnchecked)
{
    router.SetIpv4(ipv4(granted, none, none));
    writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\nRouterPort=1\r\n");
    startWithRouter();
    ASSERT_TRUE(inTray());
    EXPECT_TRUE(form->TrayMenu1->RouterPortItem->isChecked());
    const QString open = QStringLiteral("Port 113 open on the router at 198.51.100.7");
    // The tray shows the new line without waiting for another add.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip() == QStringLiteral("Ident Server [guest UNIX]\n") + open; }, 10000))
        << tip().toStdString();
    EXPECT_EQ(statusLine(), open);
    // The item only informs, so it is greyed out and cannot be chosen.
    EXPECT_FALSE(form->TrayMenu1->RouterStatusItems[0]->isEnabled());

    // Acts like a click in the menu and flips the check mark, so the same call turns the router's
    // port off here and on again below.
    form->TrayMenu1->RouterPortItem->trigger(); // unchecks
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip() == QStringLiteral("Ident Server [guest UNIX]"); }, 10000));
    EXPECT_EQ(statusLine(), QString());
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"NAT-PMP map", "NAT-PMP unmap"}));
    // Kept with the save a moment after the change.
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings().contains("RouterPort=0\r\n"); }, 10000))
        << settings().toStdString();
    EXPECT_TRUE(form->Responder != nullptr && form->ActiveBtn->isChecked()); // serving goes on

    form->TrayMenu1->RouterPortItem->trigger(); // checks again: asked again
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusLine() == open; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings().contains("RouterPort=1\r\n"); }, 10000));
}

TEST_F(RouterPortItem, InactiveServerGivesThePortBack)
{
    router.SetIpv4(ipv4(none, granted, none));
    writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\nRouterPort=1\r\n");
    startWithRouter();
    // Waits until the asking is over whatever the result, since the line is also filled while the
    // request is still running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !statusLine().isEmpty() && !statusLine().startsWith("Asking"); }, 10000));
    form->ActiveBtn->click(); // up: not serving
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusLine().isEmpty(); }, 10000));
    // The setting stays on, but the port is held only while the server serves: stopping it returns
    // the mapping just as unchecking the item does.
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"NAT-PMP map", "PCP map", "PCP unmap"}));
    EXPECT_EQ(form->TaskIcon1->Hint, QStringLiteral("Ident Server not active"));
}

TEST_F(RouterPortItem, TheWindowRunsOnWhileTheRouterIsSlow)
{
    router.SetIpv4({script("UPnP", {granted}, 1500ms)});
    writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\nRouterPort=1\r\n");
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(50);
    startWithRouter();
    // Catches the line of the running request, which shows that the 1.5 s wait has begun before
    // the ticks are counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusLine() == QStringLiteral("Asking the router to open port 113..."); },
                                10000));
    const int ticksWhileAsking = ticks;
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusLine().startsWith(QStringLiteral("Port 113 open")); }, 10000));
    // The timer kept firing on the window's thread while the protocol blocked its own.
    EXPECT_GE(ticks - ticksWhileAsking, 5);
}

TEST_F(RouterPortItem, WhatMayBeLeftIsInTheSettingsAndGoesBackAtTheNextStart)
{
    router.SetIpv4({script("NAT-PMP", {granted}, 0ms, true)});
    const QByteArray before = "[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\nRouterPort=1\r\n";
    writeSettings(before);
    // Run one leaves its record behind on purpose: the port is granted, but the return at the end
    // gets no answer.
    startWithRouter(false); // a router that does not answer the give-back at the end
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings().contains("RouterLeftover=NAT-PMP IPv4 scripted 113 "); }, 5000))
        << settings().toStdString();
    // Destroying the window runs the whole shutdown, including the give-back with its limited wait
    // and the writing of the settings.
    form.reset(); // the end: the router did not answer, so the record stays
    EXPECT_TRUE(settings().contains("RouterLeftover=NAT-PMP IPv4 scripted 113 ")) << settings().toStdString();

    // The next start gives it back before it asks (the item is on: then asked anew).
    startWithRouter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusLine() == openLine; }, 5000));
    const std::vector<std::string> calls = router.Calls();
    // Guards the range below, which reads four elements from the start.
    ASSERT_GE(calls.size(), 4u);
    // The first two calls belong to the first run: the grant and the unanswered return. The next
    // two are the second run's, which returns the old mapping and then asks for a new one.
    EXPECT_EQ((std::vector<std::string>(calls.begin(), calls.begin() + 4)),
              (std::vector<std::string>{"NAT-PMP map", "NAT-PMP give back scripted", "NAT-PMP give back scripted",
                                        "NAT-PMP map"}));
    form->TrayMenu1->RouterPortItem->trigger(); // unchecked: given back, nothing left
    // The key stays with an empty value once it has been used; a file that never had it does not
    // gain it, as the next test shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings().contains("RouterLeftover=\r\n"); }, 5000))
        << settings().toStdString();
}

TEST_F(RouterPortItem, AFileWithoutRouterUseStaysAsItWas)
{
    const QByteArray before = "[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n";
    writeSettings(before);
    startWithRouter();
    ASSERT_TRUE(inTray());
    form.reset();
    // Compared byte for byte after a full start and end, so neither a RouterPort nor a
    // RouterLeftover line may be added for someone who has not used the router item.
    EXPECT_EQ(settings(), before);
}

} // namespace
