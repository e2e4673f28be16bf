// The open-descriptor limit through getrlimit and setrlimit.
#include "platform/winsock/DescriptorLimit.h"

#include <sys/resource.h>

#include <limits>

namespace {

// Reads the soft limit of open descriptors, in one case after trying to lift it to the hard limit,
// and returns it as a size in which "no limit" becomes the largest value.
std::size_t asSize(rlim_t value)
{
    if (value == RLIM_INFINITY || value > std::numeric_limits<std::size_t>::max())
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(value);
}

} // namespace

std::size_t RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlimit raised{limit.rlim_max, limit.rlim_max};
        // A refused raise leaves `limit` as it was read.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return asSize(limit.rlim_cur);
}

std::size_t DescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    return asSize(limit.rlim_cur);
}
