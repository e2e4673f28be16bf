// Asking the router for port 113: the mapper's choices over scripted protocols, and the window's item, tip and menu.
#include "identserver/TrayMenu.h"
#include "identserver/router/DefaultGateway.h"
#include "identserver/router/PublicAddress.h"
#include "identserver/router/RouterPortMapper.h"
#include "tests/identserver/ServerFormFixture.h"
#include "tests/identserver/router/ScriptedRouter.h"
#include "tests/support/QStringPrinter.h"

#include <QAction>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using Kind = MappingAnswer::Kind;
using namespace std::chrono_literals;

const QString noRouter = QStringLiteral("No router answered (UPnP, NAT-PMP, PCP)");

ScriptedRouter::Script script(const std::string& name, std::deque<MappingAnswer> answers,
                              std::chrono::milliseconds delay = 0ms)
{
    return ScriptedRouter::Script{name, std::move(answers), delay};
}

// The three IPv4 protocols in the mapper's order, answering as given.
std::vector<ScriptedRouter::Script> ipv4(MappingAnswer natPmp, MappingAnswer pcp, MappingAnswer upnp)
{
    return {script("NAT-PMP", {natPmp}), script("PCP", {pcp}), script("UPnP", {upnp})};
}

bool settles(const RouterPortMapper& mapper, const QStringList& lines)
{
    return QTest::qWaitFor([&] { return mapper.StatusLines() == lines; }, 10000);
}

struct ChoiceCase
{
    const char* name;
    std::vector<ScriptedRouter::Script> v4;
    std::vector<ScriptedRouter::Script> v6;
    QStringList lines;
    std::vector<std::string> calls;
    std::string holder; // of IPv4
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class RouterChoice : public ::testing::TestWithParam<ChoiceCase>
{
};

TEST_P(RouterChoice, FirstAnswerDecidesAndSaysWhatHappened)
{
    ScriptedRouter router;
    router.SetIpv4(GetParam().v4);
    router.SetIpv6(GetParam().v6);
    RouterPortMapper mapper(nullptr, 113, router.Maker());
    mapper.SetWanted(true);
    // Each family asks on its own thread: the calls of both interleave, and either may end first.
    const auto sorted = [](std::vector<std::string> calls) {
        std::sort(calls.begin(), calls.end());
        return calls;
    };
    const std::vector<std::string> expected = sorted(GetParam().calls);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return mapper.StatusLines() == GetParam().lines && sorted(router.Calls()) == expected; }, 10000))
        << mapper.StatusLines().join(u'|').toStdString();
    QTest::qWait(50); // nothing further comes
    EXPECT_EQ(mapper.StatusLines(), GetParam().lines);
    EXPECT_EQ(sorted(router.Calls()), expected);
    EXPECT_EQ(mapper.Holders()[0], GetParam().holder);
}

const MappingAnswer none = ScriptedRouter::Of(Kind::NoAnswer);
const MappingAnswer granted = ScriptedRouter::Granted("198.51.100.7");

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

TEST(RouterPortMapper, GivesTheMappingBackWhenNoLongerWanted)
{
    ScriptedRouter router;
    router.SetIpv4(ipv4(none, granted, none));
    RouterPortMapper mapper(nullptr, 113, router.Maker());
    mapper.SetWanted(true);
    ASSERT_TRUE(settles(mapper, {QStringLiteral("Port 113 open on the router at 198.51.100.7")}));
    mapper.SetWanted(false);
    ASSERT_TRUE(settles(mapper, {}));
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"NAT-PMP map", "PCP map", "PCP unmap"}));
    EXPECT_EQ(mapper.Holders()[0], "");
}

TEST(RouterPortMapper, AnUnansweredRenewalNamesTheProtocolAsked)
{
    ScriptedRouter router;
    router.SetIpv4({script("PCP", {ScriptedRouter::Granted("198.51.100.7", 0s), none}), script("UPnP", {granted})});
    RouterPortMapper mapper(nullptr, 113, router.Maker());
    mapper.SetShortestRenewal(50ms);
    mapper.SetWanted(true);
    ASSERT_TRUE(settles(mapper, {QStringLiteral("The router did not answer the renewal (PCP)")}));
    const std::vector<std::string> calls = router.Calls();
    EXPECT_EQ(calls, (std::vector<std::string>{"PCP map", "PCP map"})); // UPnP was not asked
}

TEST(RouterPortMapper, RenewsWithTheProtocolThatGrantedAndLetsGoWhenRefused)
{
    ScriptedRouter router;
    // Granted for 0 s: renewed after the shortest wait, by NAT-PMP alone, until it refuses.
    router.SetIpv4(
        {script("NAT-PMP", {ScriptedRouter::Granted("198.51.100.7", 0s), ScriptedRouter::Granted("198.51.100.7", 0s),
                            ScriptedRouter::Refused("out of resources")}),
         script("PCP", {granted})});
    RouterPortMapper mapper(nullptr, 113, router.Maker());
    mapper.SetShortestRenewal(50ms);
    mapper.SetWanted(true);
    ASSERT_TRUE(settles(mapper, {QStringLiteral("The router refused: out of resources")}));
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"NAT-PMP map", "NAT-PMP map", "NAT-PMP map"}));
    EXPECT_EQ(mapper.Holders()[0], "");
}

TEST(RouterPortMapper, FinishGivesBackAndNeverWaitsLongOnASilentRouter)
{
    ScriptedRouter router;
    router.SetIpv4({script("NAT-PMP", {granted})});
    {
        RouterPortMapper mapper(nullptr, 113, router.Maker());
        mapper.SetWanted(true);
        ASSERT_TRUE(settles(mapper, {QStringLiteral("Port 113 open on the router at 198.51.100.7")}));
    } // the destructor finishes
    EXPECT_EQ(router.Calls(), (std::vector<std::string>{"NAT-PMP map", "NAT-PMP unmap"}));

    ScriptedRouter silent;
    silent.SetIpv4({script("UPnP", {none}, 4s)});
    RouterPortMapper mapper(nullptr, 113, silent.Maker());
    mapper.SetWanted(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !silent.Calls().empty(); }, 5000));
    const auto start = std::chrono::steady_clock::now();
    mapper.Finish(200ms);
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
    std::ofstream(v4) << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                         "eth0\t004DA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
                         "eth0\t00000000\t014DA8C0\t0003\t0\t0\t0\t00000000\n";
    const auto gateway = DefaultGatewayIpv4(v4);
    ASSERT_TRUE(gateway);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &gateway->sin_addr, text, sizeof text);
    EXPECT_STREQ(text, "192.168.77.1");

    const std::string v6 = testing::TempDir() + "ipv6_route";
    std::ofstream(v6) << "20010db8007700000000000000000000 40 00000000000000000000000000000000 00 "
                         "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
                         "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                         "20010db8007700000000000000000001 00000400 00000001 00000000 00000003     eth0\n";
    const auto gateway6 = DefaultGatewayIpv6(v6);
    ASSERT_TRUE(gateway6);
    char text6[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &gateway6->sin6_addr, text6, sizeof text6);
    EXPECT_STREQ(text6, "2001:db8:77::1");

    std::ofstream(v4, std::ios::trunc) << "Iface\tDestination\tGateway\n";
    EXPECT_FALSE(DefaultGatewayIpv4(v4));
    EXPECT_FALSE(DefaultGatewayIpv6(testing::TempDir() + "missing"));
}

// ---- the window's item, tip and menu ----

class RouterPortItem : public ServerFormFixture
{
protected:
    void startWithRouter()
    {
        IdentSettingsSetup setup{path, &tray, "0"};
        setup.routerProtocols = router.Maker();
        form = std::make_unique<TIdentSettings>(nullptr, setup);
    }
    QString statusLine() const
    {
        QAction* line = form->TrayMenu1->RouterStatusItems[0];
        return line->isVisible() ? line->text() : QString();
    }
    ScriptedRouter router;
};

TEST_F(RouterPortItem, OffByDefaultAsksNothing)
{
    router.SetIpv4(ipv4(granted, granted, granted));
    writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
    startWithRouter();
    ASSERT_TRUE(inTray());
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
    EXPECT_FALSE(form->TrayMenu1->RouterStatusItems[0]->isEnabled());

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !statusLine().isEmpty() && !statusLine().startsWith("Asking"); }, 10000));
    form->ActiveBtn->click(); // up: not serving
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusLine().isEmpty(); }, 10000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusLine() == QStringLiteral("Asking the router to open port 113..."); },
                                10000));
    const int ticksWhileAsking = ticks;
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusLine().startsWith(QStringLiteral("Port 113 open")); }, 10000));
    // The timer kept firing on the window's thread while the protocol blocked its own.
    EXPECT_GE(ticks - ticksWhileAsking, 5);
}

} // namespace
