// The process's descriptor limit raised to the hard one, on the real system.
#include "platform/winsock/DescriptorLimit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

TEST(DescriptorLimit, RaisesTheSoftLimitToTheHardOne)
{
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // At 256 or below, the lowered soft limit would not lie under the hard one, leaving nothing to
    // raise.
    if (original.rlim_max <= 256)
        GTEST_SKIP() << "hard limit too low to lower the soft one";
    // The hard limit is kept, since an unprivileged process could not raise it again.
    const rlimit lowered{256, original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(DescriptorLimit(), 256u);

    const std::size_t raised = RaiseDescriptorLimit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    EXPECT_EQ(raised, DescriptorLimit());
    ::setrlimit(RLIMIT_NOFILE, &original);
}
