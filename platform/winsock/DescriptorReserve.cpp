// The descriptor reserve: spare descriptors on /dev/null, given up when sockets run out and taken back before the next.
#include "platform/winsock/DescriptorReserve.h"

#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int windowingNeeds = 8; // the message box, the clipboard, shared images

} // namespace

DescriptorReserve::DescriptorReserve(int count) : count_(count)
{
    spares_.reserve(static_cast<std::size_t>(count));
    take();
}

int DescriptorReserve::programNeeds()
{
    const int wanted = QThread::idealThreadCount() + windowingNeeds;
    // At most a quarter of what the process may open, so that a low limit still leaves room for sockets.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    return static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(wanted), limit.rlim_cur / 4));
}

DescriptorReserve::~DescriptorReserve()
{
    release();
}

bool DescriptorReserve::take()
{
    while (!held()) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            spares_.push_back(fd);
            continue;
        }
        // Without a /dev/null there is no reserve to keep; sockets go on without one.
        if (errno != EMFILE && errno != ENFILE)
            return true;
        release(); // what little is free stays free for the program
        return false;
    }
    return true;
}

void DescriptorReserve::release()
{
    for (const int fd : spares_)
        ::close(fd);
    spares_.clear();
}
