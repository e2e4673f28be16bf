// ScriptedGateway: a thread that receives each request, keeps it and sends the scripted answers back.
#include "tests/identserver/router/ScriptedGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Opens a UDP socket on the loopback address of the given family. The zeroed address leaves the
// port at 0, so bind lets the kernel pick a free one, and getsockname then writes that port back
// into `address` for the caller.
int boundSocket(int family, sockaddr_storage& address, socklen_t& length)
{
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    address = {};
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof in;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        length = sizeof in6;
    }
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return fd;
}

} // namespace

ScriptedGateway::ScriptedGateway(int family, Reply reply) : reply_(std::move(reply))
{
    fd_ = boundSocket(family, server_.address, server_.length);
    sockaddr_storage other{};
    socklen_t otherLength = 0;
    otherFd_ = boundSocket(family, other, otherLength);
    // Started last, because serve() uses fd_ and otherFd_ as soon as it runs.
    thread_ = std::thread([this] { serve(); });
}

ScriptedGateway::~ScriptedGateway()
{
    // The order matters: serve() sees the flag within one 20 ms poll, and the sockets may be
    // closed only after join, when nothing polls them any more.
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(otherFd_);
}

std::vector<ScriptedGateway::Datagram> ScriptedGateway::Requests() const
{
    const std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedGateway::serve()
{
    while (!stop_) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0)
            continue;
        Datagram request(1100);
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t size =
            ::recvfrom(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (size < 0)
            continue;
        // Cuts the 1100-byte buffer to what arrived, so a 12-byte request is kept as 12 bytes.
        request.resize(static_cast<std::size_t>(size));
        int number = 0;
        {
            // Held only while the request is stored and counted. The script then runs without the
            // lock and may itself call Requests(), which already includes this request.
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
            number = static_cast<int>(requests_.size());
        }
        for (const Answer& answer : reply_(request, number))
            ::sendto(answer.otherPort ? otherFd_ : fd_, answer.bytes.data(), answer.bytes.size(), 0,
                     reinterpret_cast<sockaddr*>(&from), length);
    }
}
