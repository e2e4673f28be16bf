// The ident client's query line.
#include "protocol/IdentQueryLine.h"

#include <gtest/gtest.h>

#include <string>

TEST(QueryLine, IsTheIdentPortCommaBlankLocalPortCrLf)
{
    // RFC 1413 order: the port on the asked host, then the client's own.
    const std::string line = IdentQueryLine("1025");
    EXPECT_EQ(line, std::string("\x31\x31\x33\x2C\x20\x31\x30\x32\x35\x0D\x0A"));
    EXPECT_EQ(line.size(), 11U);
}
