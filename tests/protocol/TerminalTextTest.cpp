// The finger reply's bytes as the terminal shows them.
#include "protocol/TerminalText.h"
#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <string>

TEST(TerminalText, ShowsBytesWithoutInterpretingThem)
{
    struct Case
    {
        std::string bytes;
        QString shown;
    };
    const Case cases[] = {
        {"Login: guest\r\n", QStringLiteral("Login: guest\n")},
        {"one\ntwo", QStringLiteral("one\ntwo")},
        {"a\tb", QStringLiteral("a\tb")},
        {"\x1b[2J\x07", QStringLiteral("\u241b[2J\u2407")}, // an escape sequence stays text
        {"over\rwrite", QStringLiteral("over\u240dwrite")}, // a lone CR moves nothing
        {"\x7f", QStringLiteral("\u2421")},
        {"Gr\xc3\xbc\xc3\x9f", QStringLiteral("Gr\u00fc\u00df")}, // the locale's encoding (UTF-8 here)
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalText(c.bytes), c.shown) << c.bytes;
}
