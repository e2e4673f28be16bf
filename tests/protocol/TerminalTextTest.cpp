// TerminalText: received bytes as the terminal shows them, whole and cut into pieces anywhere.
#include "protocol/TerminalText.h"

#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case
{
    const char* name;
    std::string bytes;
    QString shown;
};

const Case cases[] = {
    {"CR LF", "Login: guest\r\n", QStringLiteral("Login: guest\n")},
    {"LF", "one\ntwo", QStringLiteral("one\ntwo")},
    {"a lone CR", "over\rwrite", QStringLiteral("over\nwrite")},
    {"CR CR LF", "a\r\r\nb", QStringLiteral("a\n\nb")},
    {"LF CR", "a\n\rb", QStringLiteral("a\n\nb")},
    {"a tab", "a\tb", QStringLiteral("a\tb")},
    {"a NUL drops nothing after it", std::string("abc\0def", 7), QStringLiteral("abc^@def")},
    {"an escape sequence stays text", "\x1b[2J\x07", QStringLiteral("^[[2J^G")},
    {"the other C0 codes", "\x01\x08\x0b\x0c\x1f", QStringLiteral("^A^H^K^L^_")},
    {"DEL", "\x7f", QStringLiteral("^?")},
    {"C1 codes", "\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", QStringLiteral("M-^@M-^[M-^_\u00a0")},
    {"UTF-8", "Gr\xc3\xbc\xc3\x9f \xf0\x9f\x91\x8b", QStringLiteral("Gr\u00fc\u00df \U0001F44B")},
    {"an invalid byte",
     "a\xff"
     "b",
     QStringLiteral("a\ufffdb")},
    {"a character cut off at the end", "ab\xe2\x82", QStringLiteral("ab\ufffd\ufffd")},
};

TEST(TerminalText, ShowsEveryByteWithLineBreaksFromTheDataOnly)
{
    for (const Case& c : cases)
        EXPECT_EQ(TerminalText::of(c.bytes), c.shown) << c.name;
}

TEST(TerminalText, ShowsTheSameWhereverTheStreamIsCut)
{
    for (const Case& c : cases) {
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            TerminalText stream;
            QString shown = stream.show(std::string_view(c.bytes).substr(0, cut));
            shown += stream.show(std::string_view(c.bytes).substr(cut));
            shown += stream.finish();
            EXPECT_EQ(shown, c.shown) << c.name << ", cut after " << cut;
        }
    }
    // Byte by byte, too.
    TerminalText stream;
    QString shown;
    for (const char byte : std::string("Gr\xc3\xbc\r\n\xf0\x9f\x91\x8b\r"))
        shown += stream.show(std::string_view(&byte, 1));
    EXPECT_EQ(shown + stream.finish(), QStringLiteral("Gr\u00fc\n\U0001F44B\n"));
}

TEST(TerminalText, FinishStartsANewStream)
{
    TerminalText stream;
    EXPECT_EQ(stream.show("one\r"), QStringLiteral("one\n"));
    EXPECT_EQ(stream.show("\xc3"), QString());
    EXPECT_EQ(stream.finish(), QStringLiteral("\ufffd"));
    // The LF that opens the next stream belongs to no CR of the last one.
    EXPECT_EQ(stream.show("\ntwo"), QStringLiteral("\ntwo"));
}

} // namespace
