// Descriptor exhaustion for tests: setrlimit and descriptors on /dev/null.
#include "DescriptorPressure.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

DescriptorPressure::DescriptorPressure(rlim_t limit)
{
    if (::getrlimit(RLIMIT_NOFILE, &original_) != 0)
        return;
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
    taken_.clear();
}

int DescriptorPressure::openDescriptors()
{
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(directory);
    return count - 1; // the directory's own descriptor
}
