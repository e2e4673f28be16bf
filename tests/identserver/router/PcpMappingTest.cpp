// PCP's exchange with a scripted gateway on loopback: the nonce kept for renewal and delete, retries, and every answer
// a router may give, first and on renewal, with what the program makes of it.
#include "identserver/router/PcpMapping.h"
#include "protocol/PcpMessage.h"
#include "tests/identserver/router/AnswerDetail.h"
#include "tests/identserver/router/ScriptedGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using Datagram = ScriptedGateway::Datagram;
using Answers = std::vector<ScriptedGateway::Answer>;
using Kind = MappingAnswer::Kind;

pcp::MapRequest read(const Datagram& bytes)
{
    pcp::MapRequest request;
    if (bytes.size() < pcp::MapMessageSize)
        return request;
    request.lifetime = static_cast<std::uint32_t>(bytes[4] << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7]);
    std::copy_n(bytes.begin() + 8, 16, request.clientAddress.begin());
    std::copy_n(bytes.begin() + 24, 12, request.nonce.begin());
    request.protocol = bytes[36];
    request.internalPort = static_cast<std::uint16_t>(bytes[40] << 8 | bytes[41]);
    request.suggestedExternalPort = static_cast<std::uint16_t>(bytes[42] << 8 | bytes[43]);
    return request;
}

std::vector<pcp::MapRequest> requestsOf(const ScriptedGateway& gateway)
{
    std::vector<pcp::MapRequest> requests;
    for (const Datagram& bytes : gateway.Requests())
        requests.push_back(read(bytes));
    return requests;
}

pcp::Address ipv6(const char* text)
{
    pcp::Address address{};
    inet_pton(AF_INET6, text, address.data());
    return address;
}

// The answer a router gives to a request: granted on `port` at the outside address for `lifetime`.
Datagram answer(const Datagram& request, std::uint16_t port = 113, std::uint8_t result = 0,
                std::uint32_t lifetime = 600, pcp::Address outside = pcp::MappedIpv4({198, 51, 100, 7}))
{
    Datagram bytes = request;
    bytes[1] |= pcp::ResponseBit;
    bytes[3] = result;
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<std::uint8_t>(lifetime >> (24 - 8 * i));
    std::fill(bytes.begin() + 8, bytes.begin() + 24, 0);
    bytes[42] = static_cast<std::uint8_t>(port >> 8);
    bytes[43] = static_cast<std::uint8_t>(port);
    std::copy(outside.begin(), outside.end(), bytes.begin() + 44);
    return bytes;
}

// Turns a wait into a point in time on the steady clock, which changes to the system time do not
// move. Each call needs a fresh one, as the wait counts from here.
MappingDeadline in(std::chrono::milliseconds wait)
{
    return std::chrono::steady_clock::now() + wait;
}

TEST(PcpMapping, RenewsAndDeletesWithTheNonceOfTheGrant)
{
    ScriptedGateway server(AF_INET, [](const Datagram& request, int) { return Answers{answer(request)}; });
    PcpMapping mapping(AF_INET, 1130, server.Address());
    const MappingAnswer first = mapping.Map(3600s, in(2s));
    ASSERT_EQ(first.kind, Kind::Granted);
    EXPECT_EQ(first.outsideAddress, "198.51.100.7");
    EXPECT_EQ(first.lifetime, 600s); // as the router granted, not as asked
    ASSERT_EQ(mapping.Map(3600s, in(2s)).kind, Kind::Granted);
    mapping.Unmap(in(2s));
    mapping.Unmap(in(2s)); // nothing held any more: nothing sent

    const std::vector<pcp::MapRequest> requests = requestsOf(server);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].clientAddress, pcp::MappedIpv4({127, 0, 0, 1}));
    EXPECT_EQ(requests[0].internalPort, 1130);
    EXPECT_EQ(requests[0].suggestedExternalPort, 113);
    EXPECT_EQ(requests[0].protocol, pcp::TcpProtocol);
    EXPECT_EQ(requests[0].lifetime, 3600u);
    EXPECT_EQ(requests[1].nonce, requests[0].nonce);
    EXPECT_EQ(requests[2].nonce, requests[0].nonce);
    EXPECT_EQ(requests[2].lifetime, 0u);

    // A new grant after the delete comes with a new nonce.
    ASSERT_EQ(mapping.Map(3600s, in(2s)).kind, Kind::Granted);
    EXPECT_NE(read(server.Requests().back()).nonce, requests[0].nonce);
}

TEST(PcpMapping, ForeignAnswersAreSkippedAndSilenceIsRetried)
{
    // The first request goes unanswered; the second gets a stranger's answer, a cut one, one
    // from another port of the gateway, and then its own.
    ScriptedGateway server(AF_INET, [](const Datagram& request, int number) {
        if (number == 1)
            return Answers{};
        Datagram stranger = answer(request);
        stranger[24] ^= 0xff;
        Datagram cut = answer(request);
        cut.resize(40);
        return Answers{
            stranger, cut, {answer(request, 113, 0, 600, pcp::MappedIpv4({203, 0, 113, 66})), true}, answer(request)};
    });
    PcpMapping mapping(AF_INET, 113, server.Address());
    const MappingAnswer granted = mapping.Map(3600s, in(3s));
    EXPECT_EQ(granted.kind, Kind::Granted);
    EXPECT_EQ(granted.outsideAddress, "198.51.100.7");
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(PcpMapping, NoServerOnThePortIsNoAnswerAtOnce)
{
    PcpMapping::Server closed;
    {
        ScriptedGateway server(AF_INET, [](const Datagram&, int) { return Answers{}; });
        closed = server.Address();
    } // the port is closed now: the kernel answers with port unreachable
    PcpMapping mapping(AF_INET, 113, closed);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mapping.Map(3600s, in(5s)).kind, Kind::NoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s); // well before the deadline
}

// ---- every answer, first and on renewal ----

struct PcpCase
{
    const char* name;
    int family;
    // The answer to the first request; the renewal's, when `renewal` is set (the first then
    // grants as usual).
    std::function<Answers(const Datagram& request)> reply;
    bool renewal;
    Kind kind;
    std::string detail;   // the address, the reason or the offered port, as the kind has it
    bool deleted;         // a request with lifetime 0 followed (with the grant's nonce)
    std::string own = {}; // this computer's address as the requests name it; empty: the socket's
};

void PrintTo(const PcpCase& c, std::ostream* os)
{
    *os << c.name;
}

class PcpAnswers : public ::testing::TestWithParam<PcpCase>
{
};

TEST_P(PcpAnswers, EachAnswerSaysWhatItIs)
{
    const PcpCase& c = GetParam();
    ScriptedGateway server(c.family, [&c](const Datagram& request, int number) {
        if (request[4] == 0 && request[5] == 0 && request[6] == 0 && request[7] == 0) // a delete
            return Answers{answer(request, 0, 0, 0)};
        return c.renewal && number == 1 ? Answers{answer(request)} : c.reply(request);
    });
    PcpMapping mapping(c.family, 113, server.Address(), c.own);
    if (c.renewal) {
        ASSERT_EQ(mapping.Map(3600s, in(1s)).kind, Kind::Granted);
    }
    const auto start = std::chrono::steady_clock::now();
    const MappingAnswer result = mapping.Map(3600s, in(600ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s); // bounded by the deadline
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(answerDetail(result), c.detail);

    const std::vector<pcp::MapRequest> requests = requestsOf(server);
    const bool deleted =
        !requests.empty() && requests.back().lifetime == 0 && requests.back().nonce == requests.front().nonce;
    EXPECT_EQ(deleted, c.deleted);
    if (c.kind != Kind::Granted) {
        const std::size_t before = server.Requests().size();
        mapping.Unmap(in(200ms)); // nothing held any more: nothing sent
        EXPECT_EQ(server.Requests().size(), before);
    }
}

const auto grantedAt = [](pcp::Address outside, std::uint32_t lifetime = 600, std::uint16_t port = 113) {
    return [=](const Datagram& r) { return Answers{answer(r, port, 0, lifetime, outside)}; };
};
const auto refusedWith = [](std::uint8_t result) {
    return [=](const Datagram& r) { return Answers{answer(r, 0, result, 0)}; };
};
const auto silent = [](const Datagram&) { return Answers{}; };
const pcp::Address outside = pcp::MappedIpv4({198, 51, 100, 7});

INSTANTIATE_TEST_SUITE_P(
    Table, PcpAnswers,
    ::testing::Values(
        PcpCase{"granted", AF_INET, grantedAt(outside), false, Kind::Granted, "198.51.100.7", false},
        PcpCase{"other_port", AF_INET, grantedAt(outside, 600, 114), false, Kind::OtherPort, "114", true},
        PcpCase{"lifetime_0", AF_INET, grantedAt(outside, 0), false, Kind::Refused, "it granted the port for 0 seconds",
                true},
        PcpCase{"private_outside", AF_INET, grantedAt(pcp::MappedIpv4({192, 168, 1, 1})), false, Kind::NotPublic,
                "192.168.1.1", true},
        PcpCase{"shared_outside", AF_INET, grantedAt(pcp::MappedIpv4({100, 64, 1, 2})), false, Kind::NotPublic,
                "100.64.1.2", true},
        PcpCase{"outside_0_0_0_0", AF_INET, grantedAt(pcp::MappedIpv4({0, 0, 0, 0})), false, Kind::NoUsableAddress,
                "0.0.0.0", true},
        PcpCase{"outside_multicast", AF_INET, grantedAt(pcp::MappedIpv4({224, 0, 0, 9})), false,
                Kind::NoUsableAddress, "224.0.0.9", true},
        PcpCase{"outside_broadcast", AF_INET, grantedAt(pcp::MappedIpv4({255, 255, 255, 255})), false,
                Kind::NoUsableAddress, "255.255.255.255", true},
        PcpCase{"ipv6_outside_for_ipv4", AF_INET, grantedAt(ipv6("2001:db8::1")), false, Kind::NoUsableAddress, "",
                true},
        PcpCase{"renewal_outside_private", AF_INET, grantedAt(pcp::MappedIpv4({192, 168, 1, 1})), true,
                Kind::NotPublic, "192.168.1.1", true},
        PcpCase{"renewal_other_port", AF_INET, grantedAt(outside, 600, 114), true, Kind::OtherPort, "114", true},
        PcpCase{"renewal_lifetime_0", AF_INET, grantedAt(outside, 0), true, Kind::Refused,
                "it granted the port for 0 seconds", true},
        PcpCase{"not_authorized", AF_INET, refusedWith(2), false, Kind::Refused, "not authorized", false},
        PcpCase{"unsupported_version", AF_INET, refusedWith(1), false, Kind::Refused,
                "it does not speak this version of PCP", false},
        PcpCase{"no_resources", AF_INET, refusedWith(8), false, Kind::Refused, "out of resources", false},
        PcpCase{"cannot_provide_external", AF_INET, refusedWith(11), false, Kind::Refused,
                "it cannot provide an outside address", false},
        PcpCase{"unknown_code", AF_INET, refusedWith(200), false, Kind::Refused, "error 200", false},
        PcpCase{"error_without_nonce",
                AF_INET,
                [](const Datagram& r) {
                    Datagram header = answer(r, 0, 8);
                    header.resize(24);
                    return Answers{header};
                },
                false, Kind::NoAnswer, "", false},
        PcpCase{"nat_pmp_only", AF_INET, [](const Datagram&) { return Answers{Datagram{0, 128, 0, 1, 0, 0, 0, 9}}; },
                false, Kind::NoAnswer, "", false},
        PcpCase{"silent", AF_INET, silent, false, Kind::NoAnswer, "", false},
        // IPv6: the line names this computer's own address, whatever the router names; an own
        // address the Internet cannot reach is said so before anything is asked.
        PcpCase{"ipv6_router_names_another_address", AF_INET6, grantedAt(ipv6("2001:db8:99::bad")), false,
                Kind::Granted, "2001:db8:77::2", false, "2001:db8:77::2"},
        PcpCase{"ipv6_router_names_mapped_ipv4", AF_INET6, grantedAt(pcp::MappedIpv4({8, 8, 8, 8})), false,
                Kind::Granted, "2001:db8:77::2", false, "2001:db8:77::2"},
        PcpCase{"ipv6_renewal_other_port", AF_INET6, grantedAt(ipv6("2001:db8:77::2"), 600, 114), true,
                Kind::OtherPort, "114", true, "2001:db8:77::2"},
        PcpCase{"ipv6_unique_local", AF_INET6, grantedAt(ipv6("fd77:77::2")), false, Kind::NotGlobal, "fd77:77::2",
                false, "fd77:77::2"},
        PcpCase{"ipv6_loopback", AF_INET6, grantedAt(ipv6("::1")), false, Kind::NotGlobal, "::1", false}),
    [](const ::testing::TestParamInfo<PcpCase>& row) { return std::string(row.param.name); });

} // namespace
