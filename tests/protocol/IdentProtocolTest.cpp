// The ident query and reply formats as tables of bytes, no sockets.
#include "protocol/IdentProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Checks the ident protocol functions on plain strings: parsing a query line, deciding what to do
// with the bytes received so far, and building the reply. The first two run as parameterized
// tables of input and expected result. Replies are also read back by a small independent reader,
// readAsAsker(), so that the test judges what the other side would understand and not only the
// exact bytes.
struct LineCase
{
    const char* line;
    std::optional<PortPair> pair;
};

// GoogleTest finds this overload through the argument's type and uses it to show the parameter as
// text.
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

// Ports run from 1 to 65535, so 65535 passes and 65536 does not. Leading zeros are allowed:
// "00113" is 113. The twenty-digit number must be refused and not wrap round to some valid port.
// Blanks and tabs may surround the numbers, but a CR may not, since the line end is taken off
// earlier.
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

void PrintTo(const ReceivedCase& c, std::ostream* os)
{
    *os << c.received.size() << " bytes" << (c.peerClosed ? ", closed" : "");
}

class ReceivedBytes : public ::testing::TestWithParam<ReceivedCase>
{
};

// The step and the pair are compared separately, so a failure shows which of them is wrong.
TEST_P(ReceivedBytes, CallForWaitAnswerOrDrop)
{
    const ReceivedCase& c = GetParam();
    const QueryOutcome outcome = ExamineQuery(c.received, c.peerClosed);
    EXPECT_EQ(outcome.step, c.outcome.step) << '"' << c.received << '"';
    EXPECT_EQ(outcome.asked, c.outcome.asked) << '"' << c.received << '"';
}

// ownPair is an answer without an asked pair: the query is complete, or can grow no further, but
// no valid pair was read from it.
const QueryOutcome waitFor{Step::Wait, std::nullopt};
const QueryOutcome ownPair{Step::Answer, std::nullopt};
const QueryOutcome drop{Step::Drop, std::nullopt};
QueryOutcome asked(std::uint16_t first, std::uint16_t second)
{
    return {Step::Answer, PortPair{first, second}};
}

// Only the first line counts, and one CR before its LF is dropped; a second CR spoils the line.
// Without a line end, 999 bytes still wait and 1000 are answered. A line of 995 bytes (990 blanks
// and "1, 2" with its LF) is still read, while one that starts after 1000 blanks is not. Once the
// peer has closed, leftover bytes get an answer and an empty buffer is dropped.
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
    // The line has 33 characters, and CR LF adds 2.
    const std::string reply = BuildReply("1025", "113", "UNIX", "guest");
    EXPECT_EQ(reply, "1025, 113 : USERID : UNIX : guest\r\n");
    EXPECT_EQ(reply.size(), 33u + 2u);
}

// A reply read as an asker reads it by RFC 1413: "<port> , <port> : USERID : <opsys> : <user ID>"
// or "<port> , <port> : ERROR : <error type>", blanks around the fields skipped, one line ended
// by CR LF; the user ID is the rest of the line after the blanks that follow its colon.
struct AskerReading
{
    std::string opsys;  // with USERID
    std::string userId; // with USERID
    std::string error;  // with ERROR
    // Compares all three texts, so an expected error also demands that no system or user ID was
    // read.
    bool operator==(const AskerReading&) const = default;
};

void PrintTo(const AskerReading& r, std::ostream* os)
{
    *os << (r.error.empty() ? "USERID " + r.opsys + " / " + r.userId : "ERROR " + r.error);
}

// Text of blanks only gives an empty view. For " 23 " the first kept position is 1 and the last is
// 2, so the length is 2 - 1 + 1 = 2.
std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The next field up to its colon, without the blanks around it; none when no colon follows.
std::optional<std::string_view> nextField(std::string_view& rest)
{
    // The rest moves past the colon only when one is found: "UNIX : guest" yields "UNIX" and
    // leaves " guest". Without a colon the rest is untouched.
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view field = trimmed(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
    return field;
}

// Wants one to five digits on each side of the first comma. A second comma fails too, because it
// lands in the second part as a non-digit.
bool isPortPair(std::string_view field)
{
    const std::size_t comma = field.find(',');
    const auto isPort = [](std::string_view port) {
        port = trimmed(port);
        return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return comma != std::string_view::npos && isPort(field.substr(0, comma)) && isPort(field.substr(comma + 1));
}

std::optional<AskerReading> readAsAsker(std::string_view reply)
{
    using namespace std::string_view_literals;
    if (!reply.ends_with("\r\n"))
        return std::nullopt;
    std::string_view rest = reply.substr(0, reply.size() - 2);
    // Any CR, LF or NUL left inside would mean a second line or a cut one. The sv suffix keeps the
    // NUL in the searched set, which a plain C string would end at.
    if (rest.find_first_of("\r\n\0"sv) != std::string_view::npos)
        return std::nullopt;
    const auto pair = nextField(rest);
    const auto type = nextField(rest);
    if (!pair || !type || !isPortPair(*pair))
        return std::nullopt;
    if (*type == "ERROR") {
        const std::string_view error = trimmed(rest);
        const bool known =
            error == "INVALID-PORT" || error == "NO-USER" || error == "HIDDEN-USER" || error == "UNKNOWN-ERROR";
        return known ? std::optional(AskerReading{{}, {}, std::string(error)}) : std::nullopt;
    }
    const auto opsys = nextField(rest);
    // For blanks only the search gives npos, and substr() would throw on that; the minimum turns
    // it into an empty text. Colons and trailing blanks stay, as the user ID runs to the end of
    // the line.
    const std::string_view userId = rest.substr(std::min(rest.find_first_not_of(" \t"), rest.size()));
    // The system may read as empty (a system of blanks); the user ID may not.
    if (*type != "USERID" || !opsys || userId.empty())
        return std::nullopt;
    return AskerReading{std::string(*opsys), std::string(userId), {}};
}

// The expected readings show the cleaning: each text ends at its first CR, LF or NUL, and colons
// are taken out of the system but kept in the user ID. So "UNIX : evil" becomes "UNIX  evil", and
// "\r:UNIX" becomes empty and gives the error.
TEST(Reply, EveryTextGivesALineThatAnAskerReadsAsThatUserOrAsAnError)
{
    using namespace std::string_literals;
    const AskerReading unknownError{{}, {}, "UNKNOWN-ERROR"};
    struct Case
    {
        std::string system;
        std::string userId;
        AskerReading reading;
    } cases[] = {
        {"UNIX", "guest", {"UNIX", "guest", {}}},
        {"OTHER", "j\xc3\xb6rg:x", {"OTHER", "j\xc3\xb6rg:x", {}}},
        {"UNIX,UTF-8", "guest", {"UNIX,UTF-8", "guest", {}}},
        {" UNIX ", " guest", {"UNIX", "guest", {}}},
        // The user ID or the system cleared while serving; a system of blanks goes out as it is.
        {"UNIX", "", unknownError},
        {"", "guest", unknownError},
        {"", "", unknownError},
        {"  ", "guest", {"", "guest", {}}},
        // A colon in the system would make the rest of it the user ID.
        {"UNIX : evil", "guest", {"UNIX  evil", "guest", {}}},
        {"UNIX:", "guest", {"UNIX", "guest", {}}},
        {":::", "guest", unknownError},
        {" : ", "guest", {"", "guest", {}}},
        // A user ID read from a settings file whose last line ended in a lone CR.
        {"UNIX", "guest\rSystem=UNIX", {"UNIX", "guest", {}}},
        {"UNIX", "guest\n1, 2 : USERID : UNIX : root", {"UNIX", "guest", {}}},
        {"UNIX", "gu\0est"s, {"UNIX", "gu", {}}},
        {"UNIX", "\r\nroot", unknownError},
        {"A\0B"s, "u", {"A", "u", {}}},
        {"UN\r\nIX", "u\r", {"UN", "u", {}}},
        {"\r:UNIX", "u", unknownError},
        {"UNIX", std::string(40000, 'g'), {"UNIX", std::string(40000, 'g'), {}}},
    };
    for (const Case& c : cases) {
        const std::string reply = BuildReply("6191", "23", c.system, c.userId);
        SCOPED_TRACE(testing::PrintToString(reply));
        std::string kept;
        // The overload that fills a caller's string from numeric ports must produce the same bytes
        // as the one that takes the ports as text.
        BuildReply(kept, PortPair{6191, 23}, c.system, c.userId);
        EXPECT_EQ(kept, reply);
        // NamesUser() must say yes exactly when the reply carries a user ID and not the error.
        EXPECT_EQ(NamesUser(c.system, c.userId), c.reading.error.empty());
        const auto reading = readAsAsker(reply);
        ASSERT_TRUE(reading.has_value()) << "no RFC 1413 reply";
        EXPECT_EQ(*reading, c.reading);
    }
}

// Compares exact bytes, because the reader above skips blanks and could not tell whether they were
// sent unchanged.
TEST(Reply, TheErrorNamesThePairAndNothingElse)
{
    EXPECT_EQ(BuildReply("1025", "113", "UNIX", ""), "1025, 113 : ERROR : UNKNOWN-ERROR\r\n");
    EXPECT_EQ(BuildReply("1025", "113", "::", "guest"), "1025, 113 : ERROR : UNKNOWN-ERROR\r\n");
    EXPECT_EQ(BuildReply("1025", "113", "UNIX : evil", "guest"), "1025, 113 : USERID : UNIX  evil : guest\r\n");
    // A user ID or a system of blanks is the user's choice and goes out unchanged.
    EXPECT_EQ(BuildReply("1025", "113", "UNIX", "   "), "1025, 113 : USERID : UNIX :    \r\n");
    // Four blanks stand between the colons: the two of the system and one from the separator on
    // each side.
    EXPECT_EQ(BuildReply("1025", "113", "  ", "guest"), "1025, 113 : USERID :    : guest\r\n");
    EXPECT_EQ(BuildReply("1025", "113", "  ", "   "), "1025, 113 : USERID :    :    \r\n");
}

} // namespace
