// The NAT-PMP requests' bytes and the reading of answers, as tables of datagrams.
#include "protocol/NatPmpMessage.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Bytes = std::vector<std::uint8_t>;
using natpmp::ParseError;

const natpmp::MapRequest request{113, 113, 3600};

TEST(NatPmpRequest, Bytes)
{
    EXPECT_EQ(natpmp::BuildPublicAddressRequest(), (Bytes{0, 0}));
    EXPECT_EQ(natpmp::BuildMapRequest({1130, 113, 3600}), (Bytes{0, 2, 0, 0, 0x04, 0x6a, 0, 113, 0, 0, 0x0e, 0x10}));
    EXPECT_EQ(natpmp::BuildMapRequest({1130, 0, 0}), (Bytes{0, 2, 0, 0, 0x04, 0x6a, 0, 0, 0, 0, 0, 0}));
}

struct AnswerCase
{
    const char* name;
    Bytes datagram;
    bool accepted;
    ParseError error;       // when not accepted
    std::uint16_t result;   // when accepted
    std::uint16_t port;     // the outside port (mapping) or the address's last byte (address)
    std::uint32_t lifetime; // mapping only
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class NatPmpMapAnswers : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(NatPmpMapAnswers, AcceptedOrRejectedForItsReason)
{
    const AnswerCase& c = GetParam();
    const auto outcome = natpmp::ParseMapAnswer(c.datagram, request);
    ASSERT_EQ(outcome.answer.has_value(), c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(outcome.error, c.error);
        return;
    }
    EXPECT_EQ(outcome.answer->result, c.result);
    EXPECT_EQ(outcome.answer->externalPort, c.port);
    EXPECT_EQ(outcome.answer->lifetime, c.lifetime);
}

// version, opcode, result, epoch 7, internal 113, outside, lifetime 7200
const Bytes mapped{0, 130, 0, 0, 0, 0, 0, 7, 0, 113, 0, 114, 0, 0, 0x1c, 0x20};

Bytes with(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes.at(at) = value;
    return bytes;
}

Bytes cut(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NatPmpMapAnswers,
    ::testing::Values(
        AnswerCase{"granted_on_another_port", mapped, true, {}, 0, 114, 7200},
        AnswerCase{"refused_in_full", with(with(mapped, 3, 2), 11, 0), true, {}, 2, 0, 7200},
        AnswerCase{"refused_as_a_header", cut(with(mapped, 3, 4), 8), true, {}, 4, 0, 0},
        AnswerCase{"code_255", cut(with(mapped, 3, 255), 8), true, {}, 255, 0, 0},
        AnswerCase{"empty", {}, false, ParseError::WrongVersion, 0, 0, 0},
        AnswerCase{"two_bytes", {0, 130}, false, ParseError::WrongLength, 0, 0, 0},
        AnswerCase{"success_as_a_header", cut(mapped, 8), false, ParseError::WrongLength, 0, 0, 0},
        AnswerCase{"cut", cut(mapped, 15), false, ParseError::WrongLength, 0, 0, 0},
        AnswerCase{"longer",
                   [] {
                       Bytes b = mapped;
                       b.push_back(0);
                       return b;
                   }(),
                   false, ParseError::WrongLength, 0, 0, 0},
        AnswerCase{"pcp_version", with(mapped, 0, 2), false, ParseError::WrongVersion, 0, 0, 0},
        AnswerCase{"request_echoed", with(mapped, 1, 2), false, ParseError::NotResponse, 0, 0, 0},
        AnswerCase{"udp_mapping", with(mapped, 1, 129), false, ParseError::WrongOpcode, 0, 0, 0},
        AnswerCase{"address_answer", cut(with(mapped, 1, 128), 12), false, ParseError::WrongOpcode, 0, 0, 0},
        AnswerCase{"another_internal_port", with(mapped, 9, 114), false, ParseError::WrongMapping, 0, 0, 0}),
    [](const ::testing::TestParamInfo<AnswerCase>& row) { return std::string(row.param.name); });

TEST(NatPmpAddressAnswer, OnlyTwelveBytesOrAnErrorHeader)
{
    const Bytes answer{0, 128, 0, 0, 0, 0, 0, 7, 198, 51, 100, 7};
    const auto read = natpmp::ParsePublicAddressAnswer(answer);
    ASSERT_TRUE(read.answer);
    EXPECT_EQ(read.answer->result, 0);
    EXPECT_EQ(read.answer->epoch, 7u);
    EXPECT_EQ(read.answer->address, (std::array<std::uint8_t, 4>{198, 51, 100, 7}));

    const auto error = natpmp::ParsePublicAddressAnswer(cut(with(answer, 3, 3), 8));
    ASSERT_TRUE(error.answer);
    EXPECT_EQ(error.answer->result, 3);
    EXPECT_EQ(error.answer->address, (std::array<std::uint8_t, 4>{}));

    for (const Bytes& wrong : {Bytes{0, 128}, cut(answer, 8), cut(answer, 11), with(answer, 1, 130), with(answer, 1, 0),
                               with(answer, 0, 2), Bytes(16, 0)})
        EXPECT_FALSE(natpmp::ParsePublicAddressAnswer(wrong).answer) << wrong.size();
}

TEST(NatPmpAnswer, ResultTexts)
{
    EXPECT_EQ(natpmp::ResultText(1), "it does not speak this version of NAT-PMP");
    EXPECT_EQ(natpmp::ResultText(2), "not authorized");
    EXPECT_EQ(natpmp::ResultText(3), "it has no outside connection");
    EXPECT_EQ(natpmp::ResultText(4), "out of resources");
    EXPECT_EQ(natpmp::ResultText(5), "it does not support this request");
    EXPECT_EQ(natpmp::ResultText(6), "error 6");
    EXPECT_EQ(natpmp::ResultText(65535), "error 65535");
}

} // namespace
