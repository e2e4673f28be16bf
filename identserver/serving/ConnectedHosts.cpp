// ConnectedHosts: established TCP sockets asked of NETLINK_SOCK_DIAG, one exactly or all filtered in the kernel.
#include "identserver/serving/ConnectedHosts.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace {

// The kernel writes its answer while the request is sent, and each further part of a dump
// while the part before is read, so an answer never really waits; the bound only keeps a
// kernel that stops answering from holding the event loop.
constexpr suseconds_t answerBoundMicroseconds = 50'000;
// Room for one datagram of an answer: the kernel sizes a dump's datagrams to what the reader takes.
constexpr std::size_t answerRoom = 8192;

template <typename T> void put(std::vector<std::uint8_t>& bytes, std::size_t at, const T& value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

inet_diag_bc_op op(std::uint8_t code, std::size_t yes, std::size_t no)
{
    return inet_diag_bc_op{code, static_cast<std::uint8_t>(yes), static_cast<std::uint16_t>(no)};
}

// The filter the kernel runs on every established socket, as its bytecode: the remote address
// is `remote` (every bit of it, at any port), and `ownPort` is at neither end. Each op goes on
// by `yes` when its condition holds, else by `no`; landing on the end keeps the socket, landing
// 4 bytes beyond drops it. The kernel takes a `no` jump only to a place that the chain of `yes`
// jumps also reaches.
std::vector<std::uint8_t> filterFor(int family, const std::uint8_t* remote, std::size_t length, std::uint16_t ownPort)
{
    constexpr std::size_t opSize = sizeof(inet_diag_bc_op);
    const std::size_t hostSize = opSize + sizeof(inet_diag_hostcond) + length;
    const std::size_t portSize = 3 * opSize; // the test, its port, the jump that drops
    const std::size_t total = hostSize + 2 * portSize;
    const auto drop = [total](std::size_t at) { return total - at + 4; };
    std::vector<std::uint8_t> code(total);

    put(code, 0, op(INET_DIAG_BC_D_COND, hostSize, drop(0)));
    const inet_diag_hostcond host{static_cast<std::uint8_t>(family), static_cast<std::uint8_t>(length * 8), -1};
    put(code, opSize, host);
    std::memcpy(code.data() + opSize + sizeof(inet_diag_hostcond), remote, length);

    // Our port at the local end, then at the remote end: equal goes on to the jump that drops
    // the socket; unequal skips it.
    std::size_t at = hostSize;
    for (const std::uint8_t test : {std::uint8_t{INET_DIAG_BC_S_EQ}, std::uint8_t{INET_DIAG_BC_D_EQ}}) {
        put(code, at, op(test, 2 * opSize, portSize));
        put(code, at + opSize, op(INET_DIAG_BC_NOP, 0, ownPort));
        put(code, at + 2 * opSize, op(INET_DIAG_BC_JMP, opSize, drop(at + 2 * opSize)));
        at += portSize;
    }
    return code;
}

// A socket of a dump counts when it is the user's (the kernel kept only established ones).
bool usersSocket(const inet_diag_msg& socket, uid_t user)
{
    return socket.idiag_uid == user;
}

// The socket an exact look found counts when it is established and the user's: the kernel's
// look also finds a listening socket, or one in TIME_WAIT, at the same ports.
bool usersEstablishedSocket(const inet_diag_msg& socket, uid_t user)
{
    return socket.idiag_state == TCP_ESTABLISHED && socket.idiag_uid == user;
}

} // namespace

ConnectedHosts::ConnectedHosts(uid_t user) : user_(user), answer_(answerRoom)
{
    // One question whose answer does not matter: whether the kernel answers at all, filter and all.
    Host loopback{AF_INET, {127, 0, 0, 1}, 4};
    if (open())
        available_ = askAll(AF_INET, loopback, 0) >= 0;
    else // out of descriptors says nothing of the kernel: each question tries to open it again
        available_ = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
}

bool ConnectedHosts::open()
{
    socket_.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (socket_.get() < 0)
        return false;
    const timeval bound{0, answerBoundMicroseconds};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    return true;
}

std::optional<ConnectedHosts::Host> ConnectedHosts::hostOf(const std::string& address)
{
    // A link-local IPv6 address may carry its interface ("fe80::1%eth0"); the address alone is matched.
    const std::string text = address.substr(0, address.find('%'));
    Host host;
    if (::inet_pton(AF_INET, text.c_str(), host.bytes) == 1) {
        host.family = AF_INET;
        host.length = 4;
        return host;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) { // the IPv4 host it stands for
        host.family = AF_INET;
        host.length = 4;
        std::memcpy(host.bytes, v6.s6_addr + 12, 4);
        return host;
    }
    host.family = AF_INET6;
    host.length = 16;
    std::memcpy(host.bytes, v6.s6_addr, 16);
    return host;
}

bool ConnectedHosts::connectedTo(const std::string& address, std::uint16_t ownPort, const std::optional<Named>& named)
{
    const std::optional<Host> remote = hostOf(address);
    if (!remote)
        return false;
    if (named && named->localPort != ownPort && named->remotePort != ownPort) {
        const std::optional<Host> local = hostOf(named->localAddress);
        if (local && local->family == remote->family &&
            askExact(*local, named->localPort, *remote, named->remotePort) == 1)
            return true;
    }
    if (askAll(remote->family, *remote, ownPort) == 1)
        return true;
    if (remote->family == AF_INET6)
        return false;
    // An IPv4 host is also reached by an IPv6 socket, at its IPv4-mapped address.
    Host mapped{AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 16};
    std::memcpy(mapped.bytes + 12, remote->bytes, 4);
    return askAll(AF_INET6, mapped, ownPort) == 1;
}

int ConnectedHosts::askExact(const Host& local, std::uint16_t localPort, const Host& remote, std::uint16_t remotePort)
{
    // One socket by its four ends; the kernel finds an IPv6 socket at IPv4-mapped ends by the IPv4 ones too.
    inet_diag_req_v2 which{};
    which.sdiag_family = static_cast<std::uint8_t>(remote.family);
    which.sdiag_protocol = IPPROTO_TCP;
    which.idiag_states = ~0U;
    which.id.idiag_sport = htons(localPort);
    which.id.idiag_dport = htons(remotePort);
    std::memcpy(which.id.idiag_src, local.bytes, local.length);
    std::memcpy(which.id.idiag_dst, remote.bytes, remote.length);
    which.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    which.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    request_.assign(NLMSG_LENGTH(sizeof which), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(request_.size());
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header.nlmsg_flags = NLM_F_REQUEST;
    header.nlmsg_seq = ++sequence_;
    put(request_, 0, header);
    put(request_, NLMSG_HDRLEN, which);
    return exchange(false, usersEstablishedSocket);
}

int ConnectedHosts::askAll(int family, const Host& remote, std::uint16_t ownPort)
{
    // Which sockets (TCP of `family`, established), and the filter as an attribute.
    inet_diag_req_v2 which{};
    which.sdiag_family = static_cast<std::uint8_t>(family);
    which.sdiag_protocol = IPPROTO_TCP;
    which.idiag_states = 1U << TCP_ESTABLISHED;
    const std::vector<std::uint8_t> filter = filterFor(remote.family, remote.bytes, remote.length, ownPort);
    const std::size_t attributeAt = NLMSG_LENGTH(sizeof which);
    const std::size_t attributeLength = NLA_HDRLEN + filter.size();

    request_.assign(attributeAt + NLA_ALIGN(attributeLength), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(request_.size());
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header.nlmsg_seq = ++sequence_;
    put(request_, 0, header);
    put(request_, NLMSG_HDRLEN, which);
    put(request_, attributeAt, nlattr{static_cast<std::uint16_t>(attributeLength), INET_DIAG_REQ_BYTECODE});
    std::memcpy(request_.data() + attributeAt + NLA_HDRLEN, filter.data(), filter.size());
    return exchange(true, usersSocket);
}

int ConnectedHosts::exchange(bool dump, bool (*counts)(const inet_diag_msg&, uid_t))
{
    if (socket_.get() < 0 && !open())
        return -1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket_.get(), request_.data(), request_.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(request_.size())) {
        socket_.reset();
        return -1;
    }
    // The answer: the sockets found, each in a message of its own; a dump ends with NLMSG_DONE,
    // an exact look with its one socket; an error (none found, a family or filter this kernel
    // does not take) ends either.
    bool found = false;
    for (;;) {
        const ssize_t received = ::recv(socket_.get(), answer_.data(), answer_.size(), MSG_TRUNC);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0 || static_cast<std::size_t>(received) > answer_.size()) {
            socket_.reset(); // no answer in time, or one cut short: the next question starts afresh
            return -1;
        }
        auto left = static_cast<int>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(answer_.data()); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_seq != sequence_)
                continue; // the rest of an earlier answer
            if (message->nlmsg_type == NLMSG_ERROR)
                return dump ? -1 : 0; // an exact look that found nothing says so as an error
            int status = 0;
            if (message->nlmsg_type == NLMSG_DONE) {
                // A dump that failed part way says so in its end.
                if (message->nlmsg_len >= NLMSG_LENGTH(sizeof status))
                    std::memcpy(&status, reinterpret_cast<const std::uint8_t*>(message) + NLMSG_HDRLEN, sizeof status);
                return status < 0 ? -1 : (found ? 1 : 0);
            }
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            inet_diag_msg socket{};
            std::memcpy(&socket, reinterpret_cast<const std::uint8_t*>(message) + NLMSG_HDRLEN, sizeof socket);
            found = found || counts(socket, user_);
            if (!dump)
                return found ? 1 : 0;
        }
    }
}
