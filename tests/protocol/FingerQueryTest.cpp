// The finger query text split into user and host, and the line sent for it.
#include "protocol/FingerQuery.h"

#include <gtest/gtest.h>

#include <string>

TEST(SplitQuery, SplitsAtTheFirstAtSign)
{
    struct Case
    {
        std::string text, user, host;
    };
    const Case cases[] = {
        {"guest@192.0.2.10", "guest", "192.0.2.10"},
        {"192.0.2.10", "", "192.0.2.10"},
        {"@192.0.2.10", "", "192.0.2.10"},
        {"guest@", "guest", ""},
        {"", "", ""},
        {"guest@relay@192.0.2.10", "guest", "relay@192.0.2.10"},
        {" guest @ host ", " guest ", " host "}, // nothing is trimmed
    };
    for (const Case& c : cases) {
        const TFingerQuery query = SplitQuery(c.text);
        EXPECT_EQ(query.user, c.user) << c.text;
        EXPECT_EQ(query.host, c.host) << c.text;
    }
    EXPECT_EQ(QueryLine("guest"), "guest\r\n");
    EXPECT_EQ(QueryLine(""), "\r\n");
}
