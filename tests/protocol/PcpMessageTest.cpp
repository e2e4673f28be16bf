// The PCP MAP request's bytes and the reading of answers, as tables of datagrams.
#include "protocol/PcpMessage.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks the PCP MAP encoder and decoder on plain byte vectors, with no socket involved. One fixed
// request feeds the tests: BuildMapRequest turns it into bytes that are compared with literals,
// and answerTo patches those same bytes into a granted answer whose nonce, protocol and internal
// port already match. Each table row edits that answer in place and names the result code or the
// ParseError that ParseMapResponse must then give. A change to the fixed request therefore shifts
// both the expected bytes and what the rows start from.
pcp::MapRequest lanRequest()
{
    pcp::MapRequest request;
    request.clientAddress = pcp::MappedIpv4({192, 168, 77, 2});
    request.nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    request.lifetime = 3600;
    request.internalPort = 113;
    request.suggestedExternalPort = 113;
    request.suggestedExternalAddress = pcp::AnyAddress(true);
    return request;
}

// The answer a server gives to the request: granted on the port, at 198.51.100.7.
std::vector<std::uint8_t> answerTo(const pcp::MapRequest& request, std::uint16_t externalPort = 113)
{
    // The answer starts as the request's own 60 bytes, so the nonce at 24, the protocol at 36 and
    // the internal port at 40 are echoed as the parser demands.
    std::vector<std::uint8_t> bytes = pcp::BuildMapRequest(request);
    // Or-ing rather than assigning keeps the MAP opcode in the same byte.
    bytes[1] |= pcp::ResponseBit;
    bytes[3] = 0;                                // result
    bytes[4] = 0, bytes[5] = 0, bytes[6] = 0x0e; // lifetime 3600 (0x00000e10)
    bytes[7] = 0x10;
    // Bytes 8 to 23 held the client address in the request. The fill has to precede the epoch,
    // which lies in bytes 8 to 11, or it would wipe the 42.
    std::fill(bytes.begin() + 8, bytes.begin() + 24, 0); // epoch 0, reserved
    bytes[11] = 42;                                      // epoch 42
    // Ports travel high byte first: 114 is stored as 0, 114.
    bytes[42] = static_cast<std::uint8_t>(externalPort >> 8);
    bytes[43] = static_cast<std::uint8_t>(externalPort);
    const pcp::Address outside = pcp::MappedIpv4({198, 51, 100, 7});
    std::copy(outside.begin(), outside.end(), bytes.begin() + 44);
    return bytes;
}

TEST(PcpRequest, MapRequestBytes)
{
    const std::vector<std::uint8_t> bytes = pcp::BuildMapRequest(lanRequest());
    const std::vector<std::uint8_t> expected = {
        2, 1, 0, 0, 0, 0,   0x0e, 0x10,                                     // version, MAP, reserved, lifetime 3600
        0, 0, 0, 0, 0, 0,   0,    0,    0, 0,  0xff, 0xff, 192, 168, 77, 2, // client ::ffff:192.168.77.2
        1, 2, 3, 4, 5, 6,   7,    8,    9, 10, 11,   12,                    // nonce
        6, 0, 0, 0, 0, 113, 0,    113,                                      // TCP, reserved, internal, suggested port
        0, 0, 0, 0, 0, 0,   0,    0,    0, 0,  0xff, 0xff, 0,   0,   0,  0, // no preferred outside address
    };
    EXPECT_EQ(bytes, expected);
}

TEST(PcpRequest, Ipv6AddressesAndTexts)
{
    pcp::Address v6{};
    // Byte 2 stays 0, so the groups are fd77, 0077, five of zero and 0002. The text drops leading
    // zeros and folds the zero run into "::".
    v6[0] = 0xfd, v6[1] = 0x77, v6[3] = 0x77, v6[15] = 2;
    EXPECT_FALSE(pcp::IsMappedIpv4(v6));
    EXPECT_EQ(pcp::AddressText(v6), "fd77:77::2");
    EXPECT_EQ(pcp::AddressText(pcp::MappedIpv4({198, 51, 100, 7})), "198.51.100.7");
    EXPECT_EQ(pcp::AnyAddress(false), pcp::Address{});
    pcp::MapRequest request = lanRequest();
    request.clientAddress = v6;
    request.suggestedExternalAddress = pcp::AnyAddress(false);
    const std::vector<std::uint8_t> bytes = pcp::BuildMapRequest(request);
    EXPECT_TRUE(std::equal(v6.begin(), v6.end(), bytes.begin() + 8));
    // The suggested address fills the last 16 bytes, 44 to 59. For IPv6 it is all zero, while the
    // IPv4 form keeps ff ff ahead of its four zeros.
    EXPECT_TRUE(std::all_of(bytes.begin() + 44, bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(PcpResponse, GrantedMapping)
{
    const pcp::MapRequest request = lanRequest();
    // 114 differs from the requested 113, so a parser that returned the internal or suggested port
    // as the granted one would fail.
    const std::vector<std::uint8_t> answer = answerTo(request, 114);
    const pcp::ParseOutcome outcome = pcp::ParseMapResponse(answer, request);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->result, 0);
    EXPECT_EQ(outcome.response->lifetime, 3600u);
    EXPECT_EQ(outcome.response->epoch, 42u);
    EXPECT_EQ(outcome.response->internalPort, 113);
    EXPECT_EQ(outcome.response->externalPort, 114);
    EXPECT_EQ(pcp::AddressText(outcome.response->externalAddress), "198.51.100.7");
}

// One row: an edit to a good answer and the outcome it must lead to. Only one of error and result
// is compared, depending on accepted; the other is filler.
struct DatagramCase
{
    // Also becomes the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> change;
    bool accepted;
    pcp::ParseError error; // when not accepted
    std::uint8_t result;   // when accepted
};

void PrintTo(const DatagramCase& c, std::ostream* os)
{
    *os << c.name;
}

class PcpAnswers : public ::testing::TestWithParam<DatagramCase>
{
};

TEST_P(PcpAnswers, AcceptedOrRejectedForItsReason)
{
    const pcp::MapRequest request = lanRequest();
    std::vector<std::uint8_t> answer = answerTo(request);
    GetParam().change(answer);
    const pcp::ParseOutcome outcome = pcp::ParseMapResponse(answer, request);
    // Stops the test on a mismatch, since the next check would otherwise read an empty optional.
    ASSERT_EQ(outcome.response.has_value(), GetParam().accepted);
    if (GetParam().accepted)
        EXPECT_EQ(outcome.response->result, GetParam().result);
    else
        EXPECT_EQ(outcome.error, GetParam().error);
}

using pcp::ParseError;
void resize(std::vector<std::uint8_t>& bytes, std::size_t size)
{
    bytes.resize(size);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PcpAnswers,
    ::testing::Values(
        DatagramCase{"as_sent", [](auto&) {}, true, {}, 0},
        DatagramCase{"with_an_option",
                     [](auto& b) {
                         b.insert(b.end(), {0x12, 0, 0, 0});
                     },
                     true,
                     {},
                     0},
        DatagramCase{"empty", [](auto& b) { b.clear(); }, false, ParseError::TooShort, 0},
        DatagramCase{"header_cut", [](auto& b) { resize(b, 20); }, false, ParseError::TooShort, 0},
        DatagramCase{"success_without_mapping", [](auto& b) { resize(b, 24); }, false, ParseError::TooShort, 0},
        DatagramCase{"mapping_cut", [](auto& b) { resize(b, 56); }, false, ParseError::TooShort, 0},
        DatagramCase{"not_four_aligned", [](auto& b) { b.push_back(0); }, false, ParseError::TooLong, 0},
        DatagramCase{"over_1100_bytes", [](auto& b) { resize(b, 1104); }, false, ParseError::TooLong, 0},
        DatagramCase{"request_echoed", [](auto& b) { b[1] = pcp::MapOpcode; }, false, ParseError::NotResponse, 0},
        DatagramCase{"nat_pmp_answer", [](auto& b) { b = {0, 128, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0}; }, false,
                     ParseError::WrongVersion, 0},
        DatagramCase{"version_1", [](auto& b) { b[0] = 1; }, false, ParseError::WrongVersion, 0},
        DatagramCase{"peer_opcode", [](auto& b) { b[1] = pcp::ResponseBit | 2; }, false, ParseError::WrongOpcode, 0},
        DatagramCase{"announce_opcode", [](auto& b) { b[1] = pcp::ResponseBit; }, false, ParseError::WrongOpcode, 0},
        DatagramCase{"wrong_nonce", [](auto& b) { b[24 + 11] ^= 1; }, false, ParseError::WrongMapping, 0},
        DatagramCase{"wrong_protocol", [](auto& b) { b[36] = 17; }, false, ParseError::WrongMapping, 0},
        DatagramCase{"wrong_internal_port", [](auto& b) { b[41] = 114; }, false, ParseError::WrongMapping, 0},
        DatagramCase{"not_authorized", [](auto& b) { b[3] = 2; }, true, {}, 2},
        DatagramCase{"no_resources", [](auto& b) { b[3] = 8; }, true, {}, 8},
        DatagramCase{"cannot_provide_external", [](auto& b) { b[3] = 11; }, true, {}, 11},
        // Without the MAP body it carries no nonce: not this request's refusal.
        DatagramCase{"error_header_only", [](auto& b) { resize(b, 24), b[3] = 8; }, false, ParseError::TooShort, 0},
        DatagramCase{"error_with_wrong_nonce", [](auto& b) { b[3] = 2, b[24] ^= 1; }, false, ParseError::WrongMapping,
                     0}),
    [](const ::testing::TestParamInfo<DatagramCase>& row) { return std::string(row.param.name); });

TEST(PcpResponse, ResultTexts)
{
    EXPECT_EQ(pcp::ResultText(2), "not authorized");
    EXPECT_EQ(pcp::ResultText(8), "out of resources");
    EXPECT_EQ(pcp::ResultText(13), "too many remote peers");
    // A code without a text of its own falls back to its number.
    EXPECT_EQ(pcp::ResultText(200), "error 200");
}

} // namespace
