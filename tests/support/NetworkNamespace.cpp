// unshare(CLONE_NEWNET) and the loopback interface brought up with ioctl.
#include "tests/support/NetworkNamespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

// Tests in a forked child whether a new network namespace is allowed, which leaves the caller's
// own network as it was; enterPrivateNetwork then moves the calling thread for good.
bool privateNetworkAvailable()
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    // _exit skips the exit handlers and stream buffers inherited from the parent.
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool enterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the present flags first, so that IFF_UP is added to them instead of replacing them; a
    // new namespace starts with loopback down.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}
