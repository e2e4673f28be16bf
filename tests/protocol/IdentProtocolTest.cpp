// The ident query and reply formats as tables of bytes, no sockets.
#include "protocol/IdentProtocol.h"

#include <gtest/gtest.h>

namespace {

// Checks the ident protocol from received bytes to reply line, with tables of input and expected
// result. ParseQueryLine turns one line without its line end into a port pair or nothing.
// ExamineQuery works a level higher, on all bytes received so far, and decides whether to wait,
// answer or drop. BuildReply then forms the answer, which must stay a single line whatever its
// texts contain.
struct LineCase
{
    const char* line;
    std::optional<PortPair> pair;
};

// GoogleTest finds this by the argument's type and uses it to show the parameter of a failing
// case.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << '"' << c.line << '"';
}

class QueryLine : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(QueryLine, ParsesToItsPairOrNone)
{
    EXPECT_EQ(ParseQueryLine(GetParam().line), GetParam().pair) << '"' << GetParam().line << '"';
}

// Blanks and tabs may surround either number, and leading zeros are accepted: "00113, 0080" gives
// 113 and 80. Ports run from 1 to 65535, and the row of twenty nines is too large even for 64
// bits, so overflow must not wrap into a valid port. A carriage return is refused here, so the
// line end has to be taken off before parsing.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryLine,
    ::testing::Values(LineCase{"6191, 23", PortPair{6191, 23}}, LineCase{"6191 , 23", PortPair{6191, 23}},
                      LineCase{"6191,23", PortPair{6191, 23}}, LineCase{" \t6191\t,\t 23 \t", PortPair{6191, 23}},
                      LineCase{"1, 65535", PortPair{1, 65535}}, LineCase{"00113, 0080", PortPair{113, 80}},
                      LineCase{"", std::nullopt}, LineCase{"garbage", std::nullopt}, LineCase{"0, 23", std::nullopt},
                      LineCase{"23, 0", std::nullopt}, LineCase{"70000, 23", std::nullopt},
                      LineCase{"65536, 23", std::nullopt}, LineCase{"99999999999999999999, 23", std::nullopt},
                      LineCase{"6191 23", std::nullopt}, LineCase{"6191,", std::nullopt},
                      LineCase{", 23", std::nullopt}, LineCase{"6191, 23, 5", std::nullopt},
                      LineCase{"+6191, 23", std::nullopt}, LineCase{"-1, 23", std::nullopt},
                      LineCase{"6191, 23x", std::nullopt}, LineCase{"6191, 23\r", std::nullopt},
                      LineCase{"6191\r, 23", std::nullopt}, LineCase{"0x10, 23", std::nullopt}));

using Step = QueryOutcome::Step;

struct ReceivedCase
{
    std::string received;
    bool peerClosed;
    QueryOutcome outcome;
};

// Prints the size instead of the bytes, as some cases hold a thousand of them.
void PrintTo(const ReceivedCase& c, std::ostream* os)
{
    *os << c.received.size() << " bytes" << (c.peerClosed ? ", closed" : "");
}

class ReceivedBytes : public ::testing::TestWithParam<ReceivedCase>
{
};

TEST_P(ReceivedBytes, CallForWaitAnswerOrDrop)
{
    const ReceivedCase& c = GetParam();
    const QueryOutcome outcome = ExamineQuery(c.received, c.peerClosed);
    EXPECT_EQ(outcome.step, c.outcome.step) << '"' << c.received << '"';
    EXPECT_EQ(outcome.asked, c.outcome.asked) << '"' << c.received << '"';
}

const QueryOutcome waitFor{Step::Wait, std::nullopt};
// An answer without a pair: the query was unusable, yet a reply is still due. With asked() the
// answer carries the pair that was read.
const QueryOutcome ownPair{Step::Answer, std::nullopt};
const QueryOutcome drop{Step::Drop, std::nullopt};
QueryOutcome asked(std::uint16_t first, std::uint16_t second)
{
    return {Step::Answer, PortPair{first, second}};
}

// Only the first line counts, and one CR before the LF belongs to its end; a second CR spoils the
// line. The line end must come within the first 1000 bytes: 999 bytes without one still wait, 1000
// do not. So 990 blanks and "1, 2\n", 995 bytes, give the pair, while 1000 blanks before the same
// text do not. A peer that closes early gets an answer if it sent anything, and is dropped if it
// sent nothing.
INSTANTIATE_TEST_SUITE_P(Table, ReceivedBytes,
                         ::testing::Values(ReceivedCase{"", false, waitFor}, ReceivedCase{"6191, 2", false, waitFor},
                                           ReceivedCase{"6191, 23\r", false, waitFor},
                                           ReceivedCase{"6191, 23\n", false, asked(6191, 23)},
                                           ReceivedCase{"6191, 23\r\n", false, asked(6191, 23)},
                                           ReceivedCase{"6191, 23\r\nmore bytes", false, asked(6191, 23)},
                                           ReceivedCase{"6191, 23\r\n70000, 1\r\n", false, asked(6191, 23)},
                                           ReceivedCase{"\r\n", false, ownPair}, ReceivedCase{"\n", false, ownPair},
                                           ReceivedCase{"garbage\r\n", false, ownPair},
                                           ReceivedCase{"0, 23\r\n", false, ownPair},
                                           ReceivedCase{"6191, 23\r\r\n", false, ownPair},
                                           ReceivedCase{std::string(999, 'x'), false, waitFor},
                                           ReceivedCase{std::string(1000, 'x'), false, ownPair},
                                           ReceivedCase{std::string(999, ' ') + "\n", false, ownPair},
                                           ReceivedCase{std::string(990, ' ') + "1, 2\n", false, asked(1, 2)},
                                           ReceivedCase{std::string(1000, ' ') + "1, 2\n", false, ownPair},
                                           ReceivedCase{std::string("1, 2\0\n", 6), false, ownPair},
                                           ReceivedCase{"6191, 23", true, ownPair}, ReceivedCase{"", true, drop}));

TEST(Reply, WorkedExampleIsTheLineAndCrLf)
{
    // The 33 characters are the visible line, the 2 its CR and LF.
    const std::string reply = BuildReply("1025", "113", "UNIX", "guest");
    EXPECT_EQ(reply, "1025, 113 : USERID : UNIX : guest\r\n");
    EXPECT_EQ(reply.size(), 33u + 2u);
}

TEST(Reply, TextsGoOutUnchangedUpToALineBreakOrNul)
{
    using namespace std::string_literals;
    // The s suffix on some texts keeps the bytes after an embedded NUL, which a plain literal
    // would lose. Blanks, colons and bytes above 127 pass through unchanged.
    struct Case
    {
        std::string system;
        std::string userId;
        std::string reply;
    } cases[] = {
        {"  ", "   ", "1, 2 : USERID :    :    \r\n"},
        {"OTHER", "j\xc3\xb6rg:x", "1, 2 : USERID : OTHER : j\xc3\xb6rg:x\r\n"},
        // A user ID read from a settings file whose last line ended in a lone CR.
        {"UNIX", "guest\rSystem=UNIX", "1, 2 : USERID : UNIX : guest\r\n"},
        {"UNIX", "guest\n1, 2 : USERID : UNIX : root", "1, 2 : USERID : UNIX : guest\r\n"},
        {"UNIX", "gu\0est"s, "1, 2 : USERID : UNIX : gu\r\n"},
        {"UNIX", "\r\nroot", "1, 2 : USERID : UNIX : \r\n"},
        {"A\0B"s, "u", "1, 2 : USERID : A : u\r\n"},
        {"UN\r\nIX", "u\r", "1, 2 : USERID : UN : u\r\n"},
    };
    for (const Case& c : cases) {
        const std::string reply = BuildReply("1", "2", c.system, c.userId);
        EXPECT_EQ(reply, c.reply) << testing::PrintToString(c.userId);
        // The first CR, LF or NUL must be the closing CR, two bytes from the end, so no text can
        // begin a second reply line.
        EXPECT_EQ(reply.find_first_of("\r\n"s + '\0'), reply.size() - 2) << testing::PrintToString(c.userId);
    }
}

} // namespace
