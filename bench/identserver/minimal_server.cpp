// identserver-minimal: the least an ident responder can do, as a yardstick for ours.
//   identserver-minimal <port> <user> <system> [address]
//
// One thread, one level-triggered epoll set, no framework: accepts every waiting
// connection, reads until the first line end, answers "<a>, <b> : USERID : <system> : <user>"
// (the form ours sends) with the pair it was asked about, unchecked, and closes. What it
// does per connection (accept, one registration, recv, send, close, and its share of
// epoll_wait) is about the floor for any server that answers one line and hangs up, so its
// rate on one core is the practical limit for ours. A line over 1000 bytes or a peer that
// closes first just ends the connection; a reply the socket cannot take at once waits for
// EPOLLOUT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t LongestLine = 1000;

struct Connection
{
    bool open = false;
    std::string input;
    std::string output; // the reply not yet taken by the socket
};

volatile std::sig_atomic_t stopping = 0;

void stop(int)
{
    stopping = 1;
}

// The two numbers of "<a> , <b>" as text, or false when the line does not start with them.
bool portPair(const std::string& line, std::string& first, std::string& second)
{
    const char* text = line.c_str();
    char* end = nullptr;
    const long a = std::strtol(text, &end, 10);
    if (end == text)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != ',')
        return false;
    const char* rest = end + 1;
    const long b = std::strtol(rest, &end, 10);
    if (end == rest)
        return false;
    first = std::to_string(a);
    second = std::to_string(b);
    return true;
}

class Server
{
public:
    Server(int listener, std::string user, std::string system)
        : listener_(listener), user_(std::move(user)), system_(std::move(system))
    {
        poller_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (poller_ < 0) {
            std::perror("epoll_create1");
            std::exit(2);
        }
        watch(listener_, EPOLLIN, EPOLL_CTL_ADD);
    }
    ~Server()
    {
        for (std::size_t fd = 0; fd < connections_.size(); ++fd)
            if (connections_[fd].open)
                ::close(static_cast<int>(fd));
        ::close(poller_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void run()
    {
        std::vector<epoll_event> events(256);
        while (stopping == 0) {
            const int ready = ::epoll_wait(poller_, events.data(), static_cast<int>(events.size()), 1000);
            if (ready < 0 && errno != EINTR) {
                std::perror("epoll_wait");
                return;
            }
            for (int i = 0; i < ready; ++i) {
                const epoll_event& event = events[static_cast<std::size_t>(i)];
                if (event.data.fd == listener_)
                    acceptAll();
                else if ((event.events & EPOLLOUT) != 0)
                    flush(event.data.fd);
                else
                    readable(event.data.fd);
            }
        }
    }

private:
    void watch(int fd, std::uint32_t events, int operation)
    {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(poller_, operation, fd, &event);
    }

    void acceptAll()
    {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return; // EAGAIN: all taken; anything else (EMFILE) leaves the rest queued
            if (static_cast<std::size_t>(fd) >= connections_.size())
                connections_.resize(static_cast<std::size_t>(fd) + 1024);
            Connection& connection = connections_[static_cast<std::size_t>(fd)];
            connection.open = true;
            connection.input.clear();
            connection.output.clear();
            watch(fd, EPOLLIN, EPOLL_CTL_ADD);
        }
    }

    void readable(int fd)
    {
        Connection& connection = connections_[static_cast<std::size_t>(fd)];
        char buffer[1024];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (got <= 0) {
            finish(fd); // the asker gave up, or a reset
            return;
        }
        connection.input.append(buffer, static_cast<std::size_t>(got));
        const auto end = connection.input.find('\n');
        if (end == std::string::npos) {
            if (connection.input.size() > LongestLine)
                finish(fd);
            return;
        }
        std::string first;
        std::string second;
        if (portPair(connection.input.substr(0, end), first, second))
            connection.output = first + ", " + second + " : USERID : " + system_ + " : " + user_ + "\r\n";
        else
            connection.output = "0, 0 : ERROR : INVALID-PORT\r\n";
        flush(fd);
    }

    // Sends what is left of the reply; closes when all of it is gone.
    void flush(int fd)
    {
        Connection& connection = connections_[static_cast<std::size_t>(fd)];
        const ssize_t sent = ::send(fd, connection.output.data(), connection.output.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EAGAIN) {
            watch(fd, EPOLLOUT, EPOLL_CTL_MOD);
            return;
        }
        if (sent > 0 && static_cast<std::size_t>(sent) < connection.output.size()) {
            connection.output.erase(0, static_cast<std::size_t>(sent));
            watch(fd, EPOLLOUT, EPOLL_CTL_MOD);
            return;
        }
        finish(fd);
    }

    // A plain close: the asker sent one line and has nothing else waiting, so this is a FIN.
    void finish(int fd)
    {
        connections_[static_cast<std::size_t>(fd)].open = false;
        ::close(fd); // also leaves the epoll set
    }

    int listener_;
    int poller_ = -1;
    std::string user_;
    std::string system_;
    std::vector<Connection> connections_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <port> <user> <system> [address]\n", argv[0]);
        return 2;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    struct sigaction action
    {
    };
    action.sa_handler = stop;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    if (::inet_pton(AF_INET, argc == 5 ? argv[4] : "0.0.0.0", &address.sin_addr) != 1) {
        std::fprintf(stderr, "not an IPv4 address: %s\n", argv[4]);
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, SOMAXCONN) != 0) {
        std::perror("listen");
        return 1;
    }
    std::fprintf(stderr, "serving on port %s\n", argv[1]);
    {
        Server server(listener, argv[2], argv[3]);
        server.run();
    }
    ::close(listener);
    return 0;
}
