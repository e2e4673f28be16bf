// Descriptor exhaustion for tests: setrlimit and descriptors on /dev/null.
#include "tests/support/DescriptorPressure.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

// Makes descriptors scarce: the constructor lowers the soft limit, exhaust opens /dev/null until
// open fails, and the destructor undoes both. The counting functions list /proc/self/fd, which
// itself takes a free descriptor, so they give -1 while everything is taken.
DescriptorPressure::DescriptorPressure(rlim_t limit)
{
    if (::getrlimit(RLIMIT_NOFILE, &original_) != 0)
        return;
    // The hard limit stays as it was, so the soft one can be raised back without privileges.
    const rlimit lowered{std::min(limit, original_.rlim_cur), original_.rlim_max};
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

DescriptorPressure::~DescriptorPressure()
{
    release();
    if (lowered_)
        ::setrlimit(RLIMIT_NOFILE, &original_);
}

int DescriptorPressure::exhaust()
{
    int count = 0;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        taken_.push_back(fd);
        ++count;
    }
    return count;
}

void DescriptorPressure::release()
{
    for (const int fd : taken_)
        ::close(fd);
    // Emptied so that the destructor's release does not close the same numbers again, which may
    // belong to others by then.
    taken_.clear();
}

namespace {

// The entries of /proc/self/fd whose link target begins with `kind` (every entry for an empty text).
int countDescriptors(const std::string& kind)
{
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr)
        return -1;
    const int own = ::dirfd(directory);
    int count = 0;
    while (const dirent* entry = ::readdir(directory)) {
        // Skips "." and ".." and the descriptor opened for this listing.
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        std::array<char, 256> target{};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
        // A socket's link reads like "socket:[1234]". readlink adds no NUL, so the view takes its
        // length from the result.
        if (length >= 0 && std::string_view(target.data(), static_cast<std::size_t>(length)).starts_with(kind))
            ++count;
    }
    ::closedir(directory);
    return count;
}

} // namespace

int DescriptorPressure::openDescriptors()
{
    return countDescriptors("");
}

int DescriptorPressure::openSockets()
{
    return countDescriptors("socket:");
}
