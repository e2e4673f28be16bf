// The logged-on user's name from the password database.
#include "platform/desktop/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

bool GetUserNameA(char* buffer, DWORD* size)
{
    if (buffer == nullptr || size == nullptr)
        return false;
    passwd entry{};
    passwd* found = nullptr;
    // Backs the strings that entry points to, pw_name among them, so it must live until the copy
    // below.
    std::vector<char> strings(16384);
    // A user id without an entry gives result 0 with a null found, hence both checks.
    if (::getpwuid_r(::getuid(), &entry, strings.data(), strings.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr)
        return false;
    const std::size_t needed = std::strlen(found->pw_name) + 1;
    // For "anna" needed is 5: a size of 4 fails and becomes 5.
    if (needed > *size) {
        *size = static_cast<DWORD>(needed);
        return false;
    }
    std::memcpy(buffer, found->pw_name, needed);
    *size = static_cast<DWORD>(needed);
    return true;
}
