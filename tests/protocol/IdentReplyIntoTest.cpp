// The reply line built into a kept text: the same bytes as a fresh one, whatever the text held before.
#include "protocol/IdentProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(IdentReplyInto, ThePairAskedGoesOutInDecimalAndReplacesWhatTheTextHeld)
{
    struct Case
    {
        PortPair ports;
        std::string system;
        std::string userId;
        std::string reply;
    };
    const Case cases[] = {
        {{6193, 23}, "UNIX", "guest", "6193, 23 : USERID : UNIX : guest\r\n"},
        {{1, 65535}, "OTHER", "a", "1, 65535 : USERID : OTHER : a\r\n"},
        {{65535, 1}, "UNIX", "", "65535, 1 : ERROR : UNKNOWN-ERROR\r\n"},
        {{10, 100}, "UNIX", "ev\r\nil\0x"s, "10, 100 : USERID : UNIX : ev\r\n"},
    };
    // One text for all, first holding a longer line: each reply replaces the one before.
    std::string kept(200, 'x');
    for (const Case& c : cases) {
        BuildReply(kept, c.ports, c.system, c.userId);
        EXPECT_EQ(kept, c.reply);
        EXPECT_EQ(kept, BuildReply(std::to_string(c.ports.first), std::to_string(c.ports.second), c.system, c.userId));
    }
    BuildReply(kept, "1025", "113", "UNIX", "guest");
    EXPECT_EQ(kept, "1025, 113 : USERID : UNIX : guest\r\n") << "ports as the connection gives them";
}

// The refusal: the same pair, ERROR and the error's name, in place of a longer line.
TEST(IdentReplyInto, ErrorLineNamesThePairAndTheError)
{
    std::string kept(200, 'x');
    BuildErrorReply(kept, PortPair{6193, 23}, "NO-USER");
    EXPECT_EQ(kept, "6193, 23 : ERROR : NO-USER\r\n");
    BuildErrorReply(kept, "1025", "113", "NO-USER");
    EXPECT_EQ(kept, "1025, 113 : ERROR : NO-USER\r\n");
}

} // namespace
