// The running user's name as the platform gives it, on the real system.
#include "platform/desktop/UserName.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstring>

TEST(UserName, GivesTheNameOfTheRunningUserWithItsNul)
{
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr) << "this machine has no name for the test's user";
    // The entry points to storage that a later password lookup may overwrite, so the name is
    // copied before GetUserNameA runs.
    const std::string expected = entry->pw_name;

    std::array<char, 50> name{};
    // With zeros left in the array, a missing terminator would go unnoticed.
    name.fill('#');
    DWORD size = name.size();
    ASSERT_TRUE(GetUserNameA(name.data(), &size));
    EXPECT_EQ(std::string(name.data()), expected);
    EXPECT_EQ(size, expected.size() + 1);
}

TEST(UserName, FailsWhenTheNameDoesNotFitAndSaysTheRoomNeeded)
{
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::size_t needed = std::strlen(entry->pw_name) + 1;

    std::array<char, 50> name{};
    name.fill('#');
    // One short of the need: a four-letter name needs 5 and gets 4, so the letters fit but the NUL
    // does not.
    DWORD size = static_cast<DWORD>(needed - 1);
    EXPECT_FALSE(GetUserNameA(name.data(), &size));
    EXPECT_EQ(size, needed);
    EXPECT_EQ(name[0], '#') << "nothing is written on failure";
    // The failed call left the needed size here, so only the null buffer can cause this refusal.
    EXPECT_FALSE(GetUserNameA(nullptr, &size));
}
