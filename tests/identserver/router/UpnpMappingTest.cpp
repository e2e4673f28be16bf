// UPnP's calls against a scripted gateway device on loopback: the services used, the outside address as the device
// sent it, the codes that mean something, the lease of 0 after 725, and one pinhole however often renewed.
#include "identserver/router/UpnpMapping.h"
#include "identserver/router/UpnpPinhole.h"
#include "tests/identserver/router/AnswerDetail.h"
#include "tests/identserver/router/ScriptedIgd.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace {

using namespace std::chrono_literals;
using Kind = MappingAnswer::Kind;
using Calls = std::vector<std::string>;
using Reply = ScriptedIgd::Reply;

// The deadline is counted from the moment of the call. Tests call it anew for each Map and Unmap,
// so a slow step does not shorten the time of the next.
MappingDeadline soon()
{
    return std::chrono::steady_clock::now() + 2s;
}

// A device that answers GetExternalIPAddress with `outside` and AddPortMapping with `add`
// (the n-th call's answer), everything else with success.
ScriptedIgd::Answer device(std::string outside, std::function<Reply(int number)> add = nullptr)
{
    // Captures by copy, because the lambda is kept by the ScriptedIgd and runs on its thread long
    // after device() has returned and its parameters are gone.
    return [=](const ScriptedIgd::Call& call, int number) {
        if (call.action == "GetExternalIPAddress")
            return ScriptedIgd::Ok(call.action, {{"NewExternalIPAddress", outside}});
        // `number` counts AddPortMapping calls alone, so 1 is the first attempt however many
        // address queries came before. Without `add` the call falls through to the plain success
        // below.
        if (call.action == "AddPortMapping" && add)
            return add(number);
        return ScriptedIgd::Ok(call.action);
    };
}

struct UpnpCase
{
    const char* name;
    std::vector<std::string> services;
    ScriptedIgd::Answer answer;
    Kind kind;
    std::string detail; // the address or the reason
    Calls calls;        // the SOAP actions the device saw
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UpnpCase. Without it, the parameter would be printed as raw bytes.
void PrintTo(const UpnpCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpnpAnswers : public ::testing::TestWithParam<UpnpCase>
{
};

// Runs one Map and one Unmap against a fresh device for each row. Unmap is called even when
// nothing was granted, so the expected actions also show that a refused or unusable answer leads
// to no DeletePortMapping.
TEST_P(UpnpAnswers, EachAnswerSaysWhatItIs)
{
    const UpnpCase& c = GetParam();
    ScriptedIgd igd(c.services, c.answer);
    UpnpMapping mapping(1130, igd.DescriptionUrl());
    const MappingAnswer result = mapping.Map(3600s, soon());
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(answerDetail(result), c.detail);
    mapping.Unmap(soon());
    EXPECT_EQ(igd.Actions(), c.calls);
}

// The first service maps no ports, so the rows using this list also check that the connection
// service is picked from behind it.
const std::vector<std::string> gateway = {ScriptedIgd::CommonInterface, ScriptedIgd::Connection};
const Calls mappedAndDeleted = {"GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"};
const Calls addressOnly = {"GetExternalIPAddress"};
const Calls refused = {"GetExternalIPAddress", "AddPortMapping"};

// In these rows the outside address is asked for before any mapping: an unusable one ends the run
// at addressOnly, while a refusal of the mapping itself ends at refused. The last argument names
// the tests after the rows, so row names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, UpnpAnswers,
    ::testing::Values(
        UpnpCase{"granted", gateway, device("198.51.100.7"), Kind::Granted, "198.51.100.7", mappedAndDeleted},
        UpnpCase{"ppp_connection",
                 {ScriptedIgd::PppConnection},
                 device("198.51.100.7"),
                 Kind::Granted,
                 "198.51.100.7",
                 mappedAndDeleted},
        UpnpCase{"conflict_718", gateway,
                 device("198.51.100.7", [](int) { return ScriptedIgd::Error(718, "ConflictInMappingEntry"); }),
                 Kind::HeldElsewhere, "", refused},
        UpnpCase{"not_authorized_606", gateway,
                 device("198.51.100.7", [](int) { return ScriptedIgd::Error(606, "Action not authorized"); }),
                 Kind::Refused, "606 Action not authorized", refused},
        UpnpCase{"private_outside", gateway, device("10.0.0.138"), Kind::NotPublic, "10.0.0.138", addressOnly},
        UpnpCase{"outside_0_0_0_0", gateway, device("0.0.0.0"), Kind::NoUsableAddress, "0.0.0.0", addressOnly},
        // libminiupnpc's own call keeps 15 characters: "2001:db8:1234::" and "203.113.113.113".
        UpnpCase{"ipv6_text", gateway, device("2001:db8:1234::1"), Kind::NoUsableAddress, "", addressOnly},
        UpnpCase{"sixteen_characters", gateway, device("203.113.113.1131"), Kind::NoUsableAddress, "", addressOnly},
        UpnpCase{"control_characters", gateway,
                 device("\xe2\x80\xae"
                        "7.001.15.891\x1b[2J"),
                 Kind::NoUsableAddress, "", addressOnly},
        UpnpCase{"no_address", gateway,
                 [](const ScriptedIgd::Call&, int) { return ScriptedIgd::Error(501, "Action Failed"); }, Kind::NoAnswer,
                 "", addressOnly},
        // Devices that map no ports are never asked to.
        UpnpCase{"printer", {ScriptedIgd::Printer}, device("198.51.100.7"), Kind::NoAnswer, "", {}},
        UpnpCase{"interface_only", {ScriptedIgd::CommonInterface}, device("198.51.100.7"), Kind::NoAnswer, "", {}}),
    [](const ::testing::TestParamInfo<UpnpCase>& row) { return std::string(row.param.name); });

// The device refuses the first AddPortMapping with 725 and accepts the second. A single Map has to
// make both attempts, the first with the lifetime asked for and the second with lease 0, and still
// report a grant.
TEST(UpnpMapping, OnlyPermanentLeasesAreAskedForAgainWithLease0)
{
    ScriptedIgd igd(gateway, device("198.51.100.7", [](int number) {
                        return number == 1 ? ScriptedIgd::Error(725, "OnlyPermanentLeasesSupported")
                                           : ScriptedIgd::Ok("AddPortMapping");
                    }));
    UpnpMapping mapping(1130, igd.DescriptionUrl());
    const MappingAnswer granted = mapping.Map(3600s, soon());
    EXPECT_EQ(granted.kind, Kind::Granted);
    EXPECT_TRUE(granted.permanent);
    EXPECT_EQ(granted.lifetime, 3600s); // renewed on the usual schedule, which checks the address again
    mapping.Unmap(soon());
    const std::vector<ScriptedIgd::Call> calls = igd.Calls();
    // An ASSERT, because the checks below index into `calls`, and a shorter list would be read
    // past its end. Entries 1 and 2 are the two AddPortMapping attempts.
    ASSERT_EQ(igd.Actions(), (Calls{"GetExternalIPAddress", "AddPortMapping", "AddPortMapping", "DeletePortMapping"}));
    EXPECT_EQ(ScriptedIgd::Argument(calls[1], "NewLeaseDuration"), "3600");
    EXPECT_EQ(ScriptedIgd::Argument(calls[2], "NewLeaseDuration"), "0");
    // The two ports differ on purpose: outside it is 113, inside the 1130 given to the
    // constructor, so swapping them would show.
    EXPECT_EQ(ScriptedIgd::Argument(calls[2], "NewExternalPort"), "113");
    EXPECT_EQ(ScriptedIgd::Argument(calls[2], "NewInternalPort"), "1130");
    // The device is reached over loopback, so this computer's address as seen on that connection
    // is 127.0.0.1.
    EXPECT_EQ(ScriptedIgd::Argument(calls[2], "NewInternalClient"), "127.0.0.1");
}

TEST(UpnpMapping, ARenewalOnAnAddressTurnedPrivateGivesTheMappingBack)
{
    ScriptedIgd igd(gateway, [](const ScriptedIgd::Call& call, int number) {
        if (call.action == "GetExternalIPAddress")
            return ScriptedIgd::Ok(call.action,
                                   {{"NewExternalIPAddress", number == 1 ? "198.51.100.7" : "192.168.1.1"}});
        return ScriptedIgd::Ok(call.action);
    });
    UpnpMapping mapping(113, igd.DescriptionUrl());
    ASSERT_EQ(mapping.Map(3600s, soon()).kind, Kind::Granted);
    const MappingAnswer renewal = mapping.Map(3600s, soon());
    EXPECT_EQ(renewal.kind, Kind::NotPublic);
    EXPECT_EQ(renewal.outsideAddress, "192.168.1.1");
    mapping.Unmap(soon()); // given back already
    EXPECT_EQ(igd.Actions(),
              (Calls{"GetExternalIPAddress", "AddPortMapping", "GetExternalIPAddress", "DeletePortMapping"}));
}

TEST(UpnpMapping, TheLibrarysErrorLinesStayOffStderr)
{
    // A port nothing listens on: libminiupnpc's HTTP fails with "connect: Connection refused".
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 makes the kernel choose a free port. Closing the socket after reading the number back
    // leaves a port that was just free, so connecting to it is refused at once rather than running
    // into the deadline.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/rootDesc.xml";

    // The capture spans both the mapping and the pinhole, since each makes its own calls into the
    // library. It starts only after the probe socket is done.
    testing::internal::CaptureStderr();
    UpnpMapping mapping(113, closed);
    EXPECT_EQ(mapping.Map(3600s, soon()).kind, Kind::NoAnswer);
    UpnpPinhole pinhole(113, closed, "2001:db8:77::2");
    EXPECT_EQ(pinhole.Map(3600s, soon()).kind, Kind::NoAnswer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Outside the router's calls perror is the C library's.
    testing::internal::CaptureStderr();
    // perror prints the text for the current errno, so errno is set directly before it, with no
    // other call between that could change it.
    errno = ECONNREFUSED;
    std::perror("elsewhere");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "elsewhere: Connection refused\n");
}

// ---- the IPv6 pinhole ----

ScriptedIgd::Answer firewall(std::function<Reply(const ScriptedIgd::Call&)> add = nullptr)
{
    // The call number is ignored, so `add` answers every AddPinhole alike. The default hands out
    // UniqueID 7, the number the later update and delete calls must carry.
    return [=](const ScriptedIgd::Call& call, int) {
        if (call.action == "AddPinhole")
            return add ? add(call) : ScriptedIgd::Ok(call.action, {{"UniqueID", "7"}});
        return ScriptedIgd::Ok(call.action);
    };
}

// The first Map opens the pinhole and gets ID 7; the second and third renew that ID with
// UpdatePinhole. The first Unmap deletes it and the second finds nothing left to delete, so the
// device sees four actions for five calls.
TEST(UpnpPinhole, RenewedWithUpdatePinholeSoOnePinholeStays)
{
    ScriptedIgd igd({ScriptedIgd::Connection, ScriptedIgd::Firewall}, firewall());
    UpnpPinhole pinhole(1130, igd.DescriptionUrl(), "2001:db8:77::2");
    for (int i = 0; i < 3; ++i) {
        const MappingAnswer granted = pinhole.Map(3600s, soon());
        // The streamed index tells which of the three rounds failed: 0 is the opening, 1 and 2 are
        // renewals.
        ASSERT_EQ(granted.kind, Kind::Granted) << i;
        EXPECT_EQ(granted.outsideAddress, "2001:db8:77::2"); // this computer's own
    }
    pinhole.Unmap(soon());
    pinhole.Unmap(soon());
    const std::vector<ScriptedIgd::Call> calls = igd.Calls();
    // Stops here when the list differs, because entries 0, 1 and 3 are read below.
    ASSERT_EQ(igd.Actions(), (Calls{"AddPinhole", "UpdatePinhole", "UpdatePinhole", "DeletePinhole"}));
    EXPECT_EQ(ScriptedIgd::Argument(calls[0], "InternalClient"), "2001:db8:77::2");
    EXPECT_EQ(ScriptedIgd::Argument(calls[0], "InternalPort"), "1130");
    EXPECT_EQ(ScriptedIgd::Argument(calls[1], "UniqueID"), "7");
    EXPECT_EQ(ScriptedIgd::Argument(calls[3], "UniqueID"), "7");
}

// One row of the pinhole table. A null `add` means that the device opens the pinhole and answers
// with its default ID; `calls` covers both the Map and the Unmap that follows it.
struct PinholeCase
{
    const char* name;
    std::vector<std::string> services;
    std::string ownAddress;
    std::function<Reply(const ScriptedIgd::Call&)> add;
    Kind kind;
    std::string detail;
    Calls calls;
};

// Needed beside the overload for UpnpCase, as GoogleTest picks the printer by the parameter's
// type.
void PrintTo(const PinholeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PinholeAnswers : public ::testing::TestWithParam<PinholeCase>
{
};

// The counterpart of the mapping test: the address comes from the row instead of from the device,
// so no query for it appears among the expected actions. Unmap again runs in every row, and
// DeletePinhole may appear only where a pinhole was granted.
TEST_P(PinholeAnswers, EachAnswerSaysWhatItIs)
{
    const PinholeCase& c = GetParam();
    ScriptedIgd igd(c.services, firewall(c.add));
    UpnpPinhole pinhole(113, igd.DescriptionUrl(), c.ownAddress);
    const MappingAnswer result = pinhole.Map(3600s, soon());
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(answerDetail(result), c.detail);
    pinhole.Unmap(soon());
    EXPECT_EQ(igd.Actions(), c.calls);
}

const std::vector<std::string> withFirewall = {ScriptedIgd::Connection, ScriptedIgd::Firewall};

// The unique local (fd77:77::2) and link-local (fe80::2) rows offer a working firewall service and
// still expect no action at all, so the address alone must decide them before anything is sent. In
// refused_606 the single AddPinhole shows that a refusal is neither retried nor followed by a
// delete.
INSTANTIATE_TEST_SUITE_P(
    Table, PinholeAnswers,
    ::testing::Values(
        PinholeCase{"granted",
                    withFirewall,
                    "2001:db8:77::2",
                    nullptr,
                    Kind::Granted,
                    "2001:db8:77::2",
                    {"AddPinhole", "DeletePinhole"}},
        PinholeCase{"unique_local_address", withFirewall, "fd77:77::2", nullptr, Kind::NotGlobal, "fd77:77::2", {}},
        PinholeCase{"link_local_address", withFirewall, "fe80::2", nullptr, Kind::NotGlobal, "fe80::2", {}},
        // libminiupnpc points the firewall's URL at the base URL then: nothing may be posted there.
        PinholeCase{
            "no_firewall_service", {ScriptedIgd::Connection}, "2001:db8:77::2", nullptr, Kind::NoAnswer, "", {}},
        PinholeCase{"refused_606",
                    withFirewall,
                    "2001:db8:77::2",
                    [](const ScriptedIgd::Call&) { return ScriptedIgd::Error(606, "Action not authorized"); },
                    Kind::Refused,
                    "606 Action not authorized",
                    {"AddPinhole"}}),
    [](const ::testing::TestParamInfo<PinholeCase>& row) { return std::string(row.param.name); });

} // namespace
