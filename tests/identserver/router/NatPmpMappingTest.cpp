// NAT-PMP's exchange with a scripted gateway on loopback: every answer a router may give to the address and mapping
// requests, first and on renewal, with what the program makes of it.
#include "identserver/router/NatPmpMapping.h"
#include "protocol/NatPmpMessage.h"
#include "tests/identserver/router/AnswerDetail.h"
#include "tests/identserver/router/ScriptedGateway.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Datagram = ScriptedGateway::Datagram;
using Answers = std::vector<ScriptedGateway::Answer>;
using Kind = MappingAnswer::Kind;
using Address = std::array<std::uint8_t, 4>;

// Reads network byte order, high byte first: 0x04 0x6a gives 1130. There is no bounds check, so
// the caller must know that at + 1 is inside the datagram.
std::uint16_t get16(const Datagram& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

std::uint32_t get32(const Datagram& bytes, std::size_t at)
{
    // The cast comes before the shift because a 16-bit value is promoted to int, where a high half
    // of 0x8000 or more would not fit after shifting by 16.
    return static_cast<std::uint32_t>(get16(bytes, at)) << 16 | get16(bytes, at + 2);
}

void put16(Datagram& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// Writes the high half first: 7200 is 0x1c20 and becomes 00 00 1c 20.
void put32(Datagram& bytes, std::size_t at, std::uint32_t value)
{
    put16(bytes, at, static_cast<std::uint16_t>(value >> 16));
    put16(bytes, at + 2, static_cast<std::uint16_t>(value));
}

Datagram addressAnswer(Address outside, std::uint16_t result = 0)
{
    // Version 0, opcode 128 (the request's 0 plus 128), two bytes of result, four of epoch (7),
    // then the address: 12 bytes in all.
    Datagram bytes{0, 128, 0, 0, 0, 0, 0, 7, outside[0], outside[1], outside[2], outside[3]};
    put16(bytes, 2, result);
    return bytes;
}

// The answer to a mapping request: as asked, or on `port` for `lifetime`.
Datagram mapAnswer(const Datagram& request, std::uint16_t port = 113, std::uint32_t lifetime = 7200,
                   std::uint16_t result = 0)
{
    Datagram bytes(16, 0);
    // An answer's opcode is the request's plus 128, so the TCP mapping request's 2 comes back as
    // 130.
    bytes[1] = static_cast<std::uint8_t>(128 + request[1]);
    put16(bytes, 2, result);
    put32(bytes, 4, 7); // epoch
    // The internal port stands at offset 4 in the request and at offset 8 in the answer. It must
    // be echoed, since an answer with another internal port is skipped as foreign.
    put16(bytes, 8, get16(request, 4));
    put16(bytes, 10, port);
    put32(bytes, 12, lifetime);
    return bytes;
}

bool isDelete(const Datagram& request)
{
    // The size is tested first, so the 2-byte address request is not read at offset 8. A mapping
    // request with lifetime 0 is a delete.
    return request.size() == 12 && request[1] == natpmp::TcpMapOpcode && get32(request, 8) == 0;
}

MappingDeadline in(std::chrono::milliseconds wait)
{
    // The deadline is a fixed point in time, not a duration, so call this anew for each exchange.
    return std::chrono::steady_clock::now() + wait;
}

const Address outside{198, 51, 100, 7};

// A router that answers both requests as a well-behaved one does, deletes included.
Answers wellBehaved(const Datagram& request, Address address = outside)
{
    // The address request has 2 bytes and a mapping request 12, so the size tells them apart.
    if (request.size() == 2)
        return {addressAnswer(address)};
    // Must come before the plain mapping answer, or a delete would be answered with a grant for
    // 7200 s.
    if (isDelete(request))
        return {mapAnswer(request, 0, 0)};
    return {mapAnswer(request)};
}

// Follows one mapping through its life and then compares the bytes sent. The internal port is
// 1130, unlike the outside 113, so that swapped port fields would show.
TEST(NatPmpMapping, AsksRenewsAndDeletes)
{
    ScriptedGateway server(AF_INET, [](const Datagram& request, int) { return wellBehaved(request); });
    NatPmpMapping mapping(1130, server.Address());
    const MappingAnswer first = mapping.Map(3600s, in(2s));
    ASSERT_EQ(first.kind, Kind::Granted);
    EXPECT_EQ(first.outsideAddress, "198.51.100.7");
    EXPECT_EQ(first.lifetime, 7200s); // as the router granted
    ASSERT_EQ(mapping.Map(3600s, in(2s)).kind, Kind::Granted);
    mapping.Unmap(in(2s));
    mapping.Unmap(in(2s)); // nothing held any more: nothing sent

    const std::vector<Datagram> requests = server.Requests();
    // The first Map and the renewal send an address request and a mapping request each, and the
    // first Unmap one delete: 2 + 2 + 1. The second Unmap adds none.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0], (Datagram{0, 0}));
    EXPECT_EQ(requests[1], (Datagram{0, 2, 0, 0, 0x04, 0x6a, 0, 113, 0, 0, 0x0e, 0x10})); // 1130 -> 113, 3600 s
    EXPECT_EQ(requests[3], requests[1]);
    // The delete keeps the internal port 1130 (0x046a) and sets both the outside port and the
    // lifetime to 0.
    EXPECT_EQ(requests[4], (Datagram{0, 2, 0, 0, 0x04, 0x6a, 0, 0, 0, 0, 0, 0}));
}

// One router behaviour and what must come of it: the answer that Map returns, and which requests
// the gateway saw.
struct NatPmpCase
{
    const char* name;
    // The answers to the first address request and mapping request, or (with `renewal`) to the
    // renewal's, after a first grant.
    std::function<Answers(const Datagram& request)> reply;
    bool renewal;
    Kind kind;
    std::string detail; // the address, the reason or the offered port, as the kind has it
    bool mapped;        // a mapping request was sent (in the call judged)
    bool deleted;       // a delete followed
};

void PrintTo(const NatPmpCase& c, std::ostream* os)
{
    *os << c.name;
}

class NatPmpAnswers : public ::testing::TestWithParam<NatPmpCase>
{
};

// Runs Map once against the scripted router, after a first good grant if the row is a renewal, and
// judges both the result and the requests sent during that one call.
TEST_P(NatPmpAnswers, EachAnswerSaysWhatItIs)
{
    const NatPmpCase& c = GetParam();
    ScriptedGateway server(AF_INET, [&c](const Datagram& request, int number) {
        // Deletes are answered here for every row, so a row's reply does not have to handle them.
        if (isDelete(request))
            return Answers{mapAnswer(request, 0, 0)};
        // Requests are counted from 1. The first grant takes two, address and mapping, so in a
        // renewal row the reply takes over from the third.
        return c.renewal && number <= 2 ? wellBehaved(request) : c.reply(request);
    });
    NatPmpMapping mapping(113, server.Address());
    if (c.renewal) {
        ASSERT_EQ(mapping.Map(3600s, in(1s)).kind, Kind::Granted);
    }
    // 2 in a renewal row, 0 otherwise. These requests belong to the first grant and are cut off
    // below, so that mapped and deleted speak of the judged call alone.
    const std::size_t before = server.Requests().size();
    const auto start = std::chrono::steady_clock::now();
    const MappingAnswer result = mapping.Map(3600s, in(600ms));
    // The deadline is 600 ms; the rest up to 3 s is slack for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s); // bounded by the deadline
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(answerDetail(result), c.detail);

    std::vector<Datagram> requests = server.Requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    // Stops the test here if nothing was sent, as back() on an empty vector is undefined.
    ASSERT_FALSE(requests.empty());
    // A delete has 12 bytes as well, so it has to be ruled out by its lifetime.
    const bool mapped =
        std::any_of(requests.begin(), requests.end(), [](const Datagram& r) { return r.size() == 12 && !isDelete(r); });
    EXPECT_EQ(mapped, c.mapped);
    // The delete is looked for at the end, as it must follow the answer that made the mapping
    // useless.
    EXPECT_EQ(isDelete(requests.back()), c.deleted);
}

// Answers the address request with `address` (or `toAddress`) and the mapping request with `toMap`.
std::function<Answers(const Datagram&)> router(std::function<Answers(const Datagram&)> toMap,
                                               std::function<Answers(const Datagram&)> toAddress = nullptr)
{
    // Captures by value, because the returned function outlives the parameters of router().
    return [=](const Datagram& request) {
        // Without toAddress the router gives a good outside address, so the exchange gets as far
        // as the mapping request.
        if (request.size() == 2)
            return toAddress ? toAddress(request) : Answers{addressAnswer(outside)};
        // Without toMap a mapping request gets silence. The rows that pass nullptr expect that
        // none is sent.
        return toMap ? toMap(request) : Answers{};
    };
}
std::function<Answers(const Datagram&)> at(Address address)
{
    // Changes just the outside address; the mapping would be granted as asked if the program got
    // to request it.
    return [=](const Datagram& request) { return wellBehaved(request, address); };
}
std::function<Answers(const Datagram&)> mapRefused(std::uint16_t result)
{
    // Port and lifetime are 0 beside the result code, so nothing in the answer could pass for a
    // grant.
    return router([=](const Datagram& r) { return Answers{mapAnswer(r, 0, 0, result)}; });
}
std::function<Answers(const Datagram&)> mapGranted(std::uint16_t port, std::uint32_t lifetime)
{
    return router([=](const Datagram& r) { return Answers{mapAnswer(r, port, lifetime)}; });
}
const auto silentMap = router([](const Datagram&) { return Answers{}; });

// A delete is expected where the router holds a mapping of no use: after a grant on another port
// or for 0 seconds, and in a renewal whose outside address has turned private, where the earlier
// grant remains. A refused or unanswered first request leaves nothing to delete.
INSTANTIATE_TEST_SUITE_P(
    Table, NatPmpAnswers,
    ::testing::Values(
        NatPmpCase{"granted", at(outside), false, Kind::Granted, "198.51.100.7", true, false},
        NatPmpCase{"other_port", mapGranted(114, 7200), false, Kind::OtherPort, "114", true, true},
        NatPmpCase{"lifetime_0", mapGranted(113, 0), false, Kind::Refused, "it granted the port for 0 seconds", true,
                   true},
        // An outside address of no use: the mapping is not even asked for.
        NatPmpCase{"private_outside", at({10, 9, 9, 9}), false, Kind::NotPublic, "10.9.9.9", false, false},
        NatPmpCase{"outside_0_0_0_0", at({0, 0, 0, 0}), false, Kind::NoUsableAddress, "0.0.0.0", false, false},
        NatPmpCase{"outside_multicast", at({224, 1, 2, 3}), false, Kind::NoUsableAddress, "224.1.2.3", false, false},
        NatPmpCase{"outside_broadcast", at({255, 255, 255, 255}), false, Kind::NoUsableAddress, "255.255.255.255",
                   false, false},
        NatPmpCase{"renewal_outside_private", at({10, 9, 9, 9}), true, Kind::NotPublic, "10.9.9.9", false, true},
        NatPmpCase{"renewal_other_port", mapGranted(114, 7200), true, Kind::OtherPort, "114", true, true},
        NatPmpCase{"renewal_lifetime_0", mapGranted(113, 0), true, Kind::Refused, "it granted the port for 0 seconds",
                   true, true},
        NatPmpCase{"unsupported_version", mapRefused(1), false, Kind::Refused,
                   "it does not speak this version of NAT-PMP", true, false},
        NatPmpCase{"not_authorized", mapRefused(2), false, Kind::Refused, "not authorized", true, false},
        NatPmpCase{"network_failure", mapRefused(3), false, Kind::Refused, "it has no outside connection", true, false},
        NatPmpCase{"out_of_resources", mapRefused(4), false, Kind::Refused, "out of resources", true, false},
        NatPmpCase{"unsupported_opcode", mapRefused(5), false, Kind::Refused, "it does not support this request", true,
                   false},
        NatPmpCase{"code_6", mapRefused(6), false, Kind::Refused, "error 6", true, false},
        NatPmpCase{"code_255", mapRefused(255), false, Kind::Refused, "error 255", true, false},
        NatPmpCase{"refusal_as_a_header", router([](const Datagram& r) {
                       // A refusal may end after the 8 bytes of version, opcode, result and epoch.
                       // It counts all the same, as the result code is there; a success cut short
                       // does not.
                       Datagram header = mapAnswer(r, 0, 0, 2);
                       header.resize(8);
                       return Answers{header};
                   }),
                   false, Kind::Refused, "not authorized", true, false},
        NatPmpCase{"address_refused",
                   router(nullptr,
                          [](const Datagram&) {
                              // The refusal comes at the address request, so the reason is
                              // reported and no mapping is asked for.
                              return Answers{addressAnswer({0, 0, 0, 0}, 3)};
                          }),
                   false, Kind::Refused, "it has no outside connection", false, false},
        // Answers that are not the request's: skipped, so the router never answered.
        NatPmpCase{"udp_answer_to_tcp", router([](const Datagram& r) {
                       // A full grant except for its opcode: 129 is the answer to a UDP mapping,
                       // where TCP's is 130.
                       Datagram udp = mapAnswer(r);
                       udp[1] = 129;
                       return Answers{udp};
                   }),
                   false, Kind::NoAnswer, "", true, false},
        NatPmpCase{"swapped_opcodes",
                   router([](const Datagram&) { return Answers{addressAnswer(outside)}; },
                          [](const Datagram&) {
                              Datagram bytes(16, 0);
                              bytes[1] = 130;
                              put16(bytes, 8, 113);
                              put16(bytes, 10, 114);
                              put32(bytes, 12, 7200);
                              return Answers{bytes};
                          }),
                   false, Kind::NoAnswer, "", false, false},
        NatPmpCase{"address_answer_of_2_bytes",
                   router(nullptr,
                          [](const Datagram&) {
                              // Version and opcode are right, but the answer ends before the
                              // result and the address, so the length must be checked too.
                              return Answers{Datagram{0, 128}};
                          }),
                   false, Kind::NoAnswer, "", false, false},
        NatPmpCase{"mapping_answer_cut", router([](const Datagram& r) {
                       Datagram cut = mapAnswer(r);
                       // 12 bytes still hold both ports but not the lifetime, which starts at
                       // offset 12.
                       cut.resize(12);
                       return Answers{cut};
                   }),
                   false, Kind::NoAnswer, "", true, false},
        NatPmpCase{"another_internal_port", router([](const Datagram& r) {
                       Datagram other = mapAnswer(r);
                       // The request named internal port 113, so an answer for 2222 belongs to
                       // another mapping.
                       put16(other, 8, 2222);
                       return Answers{other};
                   }),
                   false, Kind::NoAnswer, "", true, false},
        NatPmpCase{"from_another_port", router([](const Datagram& r) {
                       // The bytes are a valid grant; the flag has them sent from another port, so
                       // the sender alone makes the answer foreign.
                       return Answers{{mapAnswer(r), true}};
                   }),
                   false, Kind::NoAnswer, "", true, false},
        NatPmpCase{"pcp_only",
                   router(nullptr,
                          [](const Datagram&) {
                              Datagram header(24, 0); // PCP's version 2, unsupported version
                              // Opcode 128 fits an address answer, and bytes 2 and 3 would read as
                              // result 1, unsupported version. The version byte 2 must rule the
                              // datagram out first: the row expects no answer, not a refusal.
                              header[0] = 2, header[1] = 128, header[3] = 1;
                              return Answers{header};
                          }),
                   false, Kind::NoAnswer, "", false, false},
        NatPmpCase{"silent", silentMap, false, Kind::NoAnswer, "", true, false}),
    [](const ::testing::TestParamInfo<NatPmpCase>& row) { return std::string(row.param.name); });

} // namespace
