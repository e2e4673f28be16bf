// The INI-file object's integer rules: which texts read as numbers.
#include "platform/forms/IniFile.h"

#include <gtest/gtest.h>

TEST(IniInteger, ActiveValues)
{
    struct Case
    {
        const char* text;
        bool active;
    } cases[] = {
        {"1", true},     {"2", true},   {"-1", true},   {"0x1", true},          {"0X1F", true},
        {"$A", true},    {" 1", true},  {"+3", true},   {"0", false},           {"yes", false},
        {"true", false}, {"", false},   {"0x", false},  {"1 ", false},          {"0x0", false},
        {"$", false},    {"1a", false}, {"0xG", false}, {"99999999999", false},
    };
    // With a default of 0, a text that reads as zero and one that is no number both count as
    // inactive. Leading space is accepted but trailing space is not, and 99999999999, too large
    // for 32 bits, falls back to the default.
    for (const Case& c : cases)
        EXPECT_EQ(IniInteger(QString::fromLatin1(c.text), 0) != 0, c.active) << '"' << c.text << '"';
    EXPECT_EQ(IniInteger(QStringLiteral("0x10"), 0), 16);
    EXPECT_EQ(IniInteger(QStringLiteral("-1"), 0), -1);
    // A default other than 0 tells the fallback from a parsed zero.
    EXPECT_EQ(IniInteger(QStringLiteral("no"), 7), 7);
}
