// Ending a child process of a test with its failures shown.
#include "tests/support/ChildTestEnd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// Ends a child process by exit code: 4 when it could not be set up, otherwise 1 or 0 by the
// failures gathered while the work ran.
void endWithTheFailuresShown()
{
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result->GetTestPartResult(i);
        std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.summary());
    }
    // _Exit skips static destructors and atexit handlers, which the child took over from its
    // parent.
    std::_Exit(result->Failed() ? 1 : 0);
}

void runAndEnd(bool entered, const char* notEntered, const std::function<void()>& work)
{
    if (!entered) {
        std::fprintf(stderr, "%s\n", notEntered);
        std::_Exit(4);
    }
    work();
    endWithTheFailuresShown();
}
