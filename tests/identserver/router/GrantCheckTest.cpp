// The one check of every grant, and the line the user reads for each answer, router text filtered.
#include "identserver/router/GrantCheck.h"
#include "identserver/router/RouterStatus.h"
#include "tests/support/QStringPrinter.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Kind = MappingAnswer::Kind;

// The first fields after the name are JudgeGrant's arguments in its order; the last is what the
// user must read. Rows are aggregates, so a change in the order of the fields changes the meaning
// of every row.
struct GrantCase
{
    const char* name;
    int family;
    std::uint16_t port;
    std::string address;
    std::chrono::seconds lifetime;
    const char* line; // the status line the answer gives
};

// GoogleTest finds this through the type's namespace and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const GrantCase& c, std::ostream* os)
{
    *os << c.name;
}

class Grants : public ::testing::TestWithParam<GrantCase>
{
};

// The row has no column for the kind. The test goes from the raw grant through JudgeGrant to the
// status text, and compares the words the user gets.
TEST_P(Grants, JudgedAndSaid)
{
    const GrantCase& c = GetParam();
    const MappingAnswer answer = JudgeGrant(c.family, c.port, c.address, c.lifetime);
    EXPECT_EQ(RouterStatus::Of(answer).Text(), QString::fromUtf8(c.line));
    // The kind is checked through the wording: it must be Granted exactly when the expected line
    // starts with "Port 113 open". If that wording changes, this prefix must change with it, or
    // the granted rows fail.
    EXPECT_EQ(answer.kind == Kind::Granted, QString::fromUtf8(c.line).startsWith("Port 113 open"));
    if (answer.kind == Kind::Granted) {
        // A grant must carry the router's lifetime on unchanged, here 3600 s.
        EXPECT_EQ(answer.lifetime, c.lifetime);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Grants,
    ::testing::Values(
        GrantCase{"public_ipv4", AF_INET, 113, "198.51.100.7", 3600s, "Port 113 open on the router at 198.51.100.7"},
        GrantCase{"public_ipv6", AF_INET6, 113, "2001:db8:77::2", 3600s,
                  "Port 113 open on the router at 2001:db8:77::2"},
        GrantCase{"lifetime_0", AF_INET, 113, "198.51.100.7", 0s,
                  "The router refused: it granted the port for 0 seconds"},
        GrantCase{"port_0", AF_INET, 0, "198.51.100.7", 3600s, "The router refused: it granted no outside port"},
        GrantCase{"other_port", AF_INET, 114, "198.51.100.7", 3600s,
                  "The router offered port 114 instead of 113: another computer may hold 113, or the router may not "
                  "allow it"},
        GrantCase{"private_ipv4", AF_INET, 113, "192.168.1.1", 3600s,
                  "The router's outside address 192.168.1.1 is not public: another router or your provider's NAT "
                  "stands before it, so lookups from the Internet cannot reach this computer"},
        GrantCase{"shared_ipv4", AF_INET, 113, "100.64.1.2", 3600s,
                  "The router's outside address 100.64.1.2 is not public: another router or your provider's NAT "
                  "stands before it, so lookups from the Internet cannot reach this computer"},
        GrantCase{"unspecified_ipv4", AF_INET, 113, "0.0.0.0", 3600s,
                  "The router gave no usable outside address (0.0.0.0)"},
        GrantCase{"multicast_ipv4", AF_INET, 113, "224.0.0.1", 3600s,
                  "The router gave no usable outside address (224.0.0.1)"},
        GrantCase{"broadcast_ipv4", AF_INET, 113, "255.255.255.255", 3600s,
                  "The router gave no usable outside address (255.255.255.255)"},
        // Texts that are no IPv4 address are never shown: a cut IPv6 text could read as another address.
        GrantCase{"ipv6_text_on_ipv4", AF_INET, 113, "2001:db8:1234::1", 3600s,
                  "The router gave no usable outside address"},
        GrantCase{"cut_ipv6_text_on_ipv4", AF_INET, 113, "2001:db8:1234::", 3600s,
                  "The router gave no usable outside address"},
        GrantCase{"no_text", AF_INET, 113, "", 3600s, "The router gave no usable outside address"},
        GrantCase{"unique_local_ipv6", AF_INET6, 113, "fd77:77::2", 3600s,
                  "This computer's IPv6 address fd77:77::2 cannot be reached from the Internet"},
        GrantCase{"link_local_ipv6", AF_INET6, 113, "fe80::2", 3600s,
                  "This computer's IPv6 address fe80::2 cannot be reached from the Internet"},
        GrantCase{"mapped_ipv6", AF_INET6, 113, "::ffff:8.8.8.8", 3600s,
                  "This computer's IPv6 address ::ffff:8.8.8.8 cannot be reached from the Internet"},
        GrantCase{"multicast_ipv6", AF_INET6, 113, "ff02::1", 3600s,
                  "The router gave no usable outside address (ff02::1)"},
        GrantCase{"ipv4_text_on_ipv6", AF_INET6, 113, "198.51.100.7", 3600s,
                  "The router gave no usable outside address"}),
    [](const ::testing::TestParamInfo<GrantCase>& row) { return std::string(row.param.name); });

// Covers the lines that the grant table does not reach: no answer, a refusal with the router's own
// reason, a port held elsewhere, a missed renewal and the empty status.
TEST(RouterStatus, EveryOtherLine)
{
    // Sets just the kind and the reason; the other fields keep their defaults, so these lines must
    // not depend on them.
    const auto line = [](MappingAnswer::Kind kind, const std::string& reason = {}) {
        MappingAnswer answer;
        answer.kind = kind;
        answer.reason = reason;
        return RouterStatus::Of(answer).Text();
    };
    EXPECT_EQ(line(Kind::NoAnswer), QStringLiteral("No router answered (UPnP, NAT-PMP, PCP)"));
    EXPECT_EQ(line(Kind::Refused, "606 Action not authorized"),
              QStringLiteral("The router refused: 606 Action not authorized"));
    EXPECT_EQ(line(Kind::HeldElsewhere), QStringLiteral("Port 113 on the router is held by another computer"));
    // A missed renewal has no answer to build a status from, so NoRenewal takes the protocol's
    // name instead.
    EXPECT_EQ(RouterStatus::NoRenewal("NAT-PMP").Text(),
              QStringLiteral("The router did not answer the renewal (NAT-PMP)"));
    // A status that was never set gives no text. Qt compares a null and an empty string as equal,
    // so either passes.
    EXPECT_EQ(RouterStatus{}.Text(), QString());
}

TEST(RouterStatus, RouterTextLosesControlFormatAndBidiCharacters)
{
    // A right-to-left override, ESC sequences, a bell, a zero-width joiner, marks, isolates and line breaks.
    const QString sent =
        QString::fromUtf8("\u202e7.001.15.891\x1b[2J\x1b]0;t\x07 \u200d\u200e\u2066x\u2069\u2028\r\n!");
    // Characters are removed, not whole escape sequences: ESC goes, but "[2J" and "]0;t" are
    // printable and stay as harmless text. The line separator, CR and LF vanish without leaving a
    // space, so "x" and "!" end up side by side.
    EXPECT_EQ(RouterStatus::Printable(sent), QStringLiteral("7.001.15.891[2J]0;t x!"));
    // This status is built directly, without a call to Printable, and its text must still come out
    // filtered.
    const RouterStatus refused{RouterStatus::State::Refused, QString::fromUtf8("\u202eno\x1b[31m")};
    EXPECT_EQ(refused.Text(), QStringLiteral("The router refused: no[31m"));
    // Letters of any script stay, beyond the BMP too; tag characters (format) go, a lone
    // surrogate shows as the replacement character.
    EXPECT_EQ(RouterStatus::Printable(QString::fromUtf8("Routeur refusé: нет, لا \U0001d400")),
              QString::fromUtf8("Routeur refusé: нет, لا \U0001d400"));
    // U+E0041 lies beyond the BMP and takes two UTF-16 units. Its category shows only when the
    // pair is read as one code point; a filter that went unit by unit would see two surrogates.
    QString lone = QString::fromUtf8("a\U000e0041b");
    // The surrogate is appended by hand because well-formed UTF-8 cannot hold one. The expected
    // text is "ab" and U+FFFD: the tag is gone, the surrogate replaced.
    lone.append(QChar(0xd800));
    EXPECT_EQ(RouterStatus::Printable(lone), QString::fromUtf8("ab\uFFFD"));
}

} // namespace
