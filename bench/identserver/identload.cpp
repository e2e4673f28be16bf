// identload: a load tool for ident servers. Runs N lookups at concurrency C against
// host:port, checks every reply, and prints replies per second and latency percentiles.
//
//   identload [--host 127.0.0.1] [--port 113] [--lookups N] [--concurrency C]
//             [--idle K] [--user NAME] [--system TYPE] [--threads T]
//
// Each lookup connects, asks about a TCP connection that the tool holds open on loopback
// (so a real ident server such as oidentd finds its owner), reads until the server closes,
// and checks that the reply names the asked pair, USERID, and (when given) the system
// type and user. --idle K first opens K connections that never send anything and keeps
// them open during the run. The lookups are shared among T threads (default 4), so that
// the tool itself is not what limits a fast server. Exit code 0 when every reply was
// right, 1 otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The defaults describe a complete run, so every option may be left out. An empty `user` or
// `system` means that part of the reply is not checked.
struct Options
{
    std::string host = "127.0.0.1";
    int port = 113;
    long lookups = 10000;
    int concurrency = 100;
    int idle = 0;
    std::string user;
    std::string system;
    int threads = 4;
};

// One of a thread's concurrent places. A place is reused for one lookup after another, and its
// index in `slots` is what epoll hands back with an event. An `fd` of -1 means that no connection
// is open in it.
struct Lookup
{
    int fd = -1;
    Clock::time_point started;
    std::string reply;
    // Set once the query is out, so that a later writable event cannot send it a second time.
    bool sent = false;
};

// Call it straight after the failed system call, while errno still holds the reason. Exit code 2
// keeps setup trouble apart from the 1 that reports bad replies.
[[noreturn]] void die(const char* what)
{
    std::perror(what);
    std::exit(2);
}

sockaddr_in addressOf(const std::string& host, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "not an IPv4 address: %s\n", host.c_str());
        std::exit(2);
    }
    return address;
}

// Returns a non-blocking socket whose connect may still be under way, or -1. A refusal can
// therefore show up later, and the caller must read SO_ERROR once the socket turns writable. The
// caller owns the descriptor.
int connectTo(const sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Strips blanks and tabs at both ends, so " 6193 " gives "6193". Text of nothing but blanks gives
// an empty string.
std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A reply is right when it is one line "<a> , <b> : USERID : <system> : <user>" ended by
// CR LF, naming the asked pair, and the given system and user.
bool replyIsRight(const std::string& reply, int first, int second, const Options& options)
{
    // The length test must come first: for a shorter reply `size() - 2` would wrap round to a huge
    // position and compare would throw.
    if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0)
        return false;
    const std::string line = reply.substr(0, reply.size() - 2);
    // With the final CR LF cut off, any LF still here means that the server sent more than one
    // line.
    if (line.find('\n') != std::string::npos)
        return false;
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Splits at the first three colons only. "6193, 23 : USERID : UNIX : a:b" gives "6193, 23 ", "
    // USERID ", " UNIX " and, as the rest, " a:b".
    for (int i = 0; i < 3; ++i) {
        const auto colon = line.find(':', start);
        if (colon == std::string::npos)
            return false;
        fields.push_back(line.substr(start, colon - start));
        start = colon + 1;
    }
    fields.push_back(line.substr(start)); // the user ID may itself hold colons
    const auto comma = fields[0].find(',');
    if (comma == std::string::npos)
        return false;
    // The ports are compared as text against their plain decimal form, so a reply that pads a
    // number with zeros counts as wrong.
    if (trim(fields[0].substr(0, comma)) != std::to_string(first) ||
        trim(fields[0].substr(comma + 1)) != std::to_string(second))
        return false;
    if (trim(fields[1]) != "USERID")
        return false;
    if (!options.system.empty() && trim(fields[2]) != options.system)
        return false;
    // Only the one blank after the colon is dropped, because further blanks would belong to the
    // user ID itself. The test for an empty field keeps the index and the substr in range.
    if (!options.user.empty() && fields[3].substr(fields[3].empty() || fields[3][0] != ' ' ? 0 : 1) != options.user)
        return false;
    return true;
}

// Arguments are taken in pairs, with `i` moving on twice per round. A last argument without a
// partner is reported as missing its value before its name is even looked at.
Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "missing value after %s\n", arg.c_str());
            std::exit(2);
        }
        const std::string value = argv[++i];
        if (arg == "--host")
            options.host = value;
        else if (arg == "--port")
            options.port = std::atoi(value.c_str());
        else if (arg == "--lookups")
            options.lookups = std::atol(value.c_str());
        else if (arg == "--concurrency")
            options.concurrency = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--idle")
            options.idle = std::max(0, std::atoi(value.c_str()));
        else if (arg == "--user")
            options.user = value;
        else if (arg == "--system")
            options.system = value;
        else if (arg == "--threads")
            options.threads = std::max(1, std::atoi(value.c_str()));
        else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            std::exit(2);
        }
    }
    return options;
}

// Every lookup under way and every idle connection holds a descriptor, so the soft limit is raised
// to the hard one before any are opened. If that fails the run goes on with the old limit.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Takes the nearest sample and does not interpolate; the vector must already be in ascending
// order. With 10 samples, p50 gives 0.5 * 9 + 0.5 = 5, so index 5, and p99 gives 8.91 + 0.5 =
// 9.41, so index 9, the largest.
double percentile(std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

// `finished` counts every outcome, so it equals `wrong` plus `failed` plus the number of
// latencies. A failed lookup is one whose connection broke; a wrong one ended normally with an
// unexpected reply.
struct Results
{
    long finished = 0;
    long wrong = 0;
    long failed = 0;
    std::vector<double> latencies; // of the right replies, in milliseconds
    std::string firstWrong;
};

// One thread's share: `lookups` lookups, `concurrency` at a time, each asking `query`.
Results runLookups(const Options& options, const sockaddr_in& server, const std::string& query, int heldPort,
                   int listenerPort, long lookups, int concurrency)
{
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    // Sized once and never resized, so references into it hold while lookups come and go.
    std::vector<Lookup> slots(static_cast<std::size_t>(concurrency));
    Results results;
    std::vector<double>& latencies = results.latencies;
    latencies.reserve(static_cast<std::size_t>(lookups));
    long started = 0;
    long& finished = results.finished;
    long& wrong = results.wrong;
    long& failed = results.failed;
    std::string& firstWrong = results.firstWrong;

    // Puts the next lookup into a slot. When the thread's share is used up, the slot is only reset
    // and stays empty.
    auto start = [&](std::size_t slot) {
        Lookup& lookup = slots[slot];
        lookup = Lookup{};
        if (started >= lookups)
            return;
        // Counted before the connect, so an attempt that fails at once also uses up one of the
        // share.
        ++started;
        lookup.fd = connectTo(server);
        lookup.started = Clock::now();
        if (lookup.fd < 0) {
            ++failed;
            ++finished;
            return;
        }
        epoll_event event{};
        // EPOLLOUT reports the end of the connect, good or bad. The others report a reply or the
        // server's close.
        event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        event.data.u64 = slot;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, lookup.fd, &event);
    };
    // Ends the lookup in a slot. `ok` says only that the server closed in the normal way; whether
    // the reply is right is judged here. Callers follow it with `start` to keep the concurrency
    // up.
    auto finish = [&](std::size_t slot, bool ok) {
        Lookup& lookup = slots[slot];
        // The time is taken before the close and the reply check, so neither counts as latency.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - lookup.started).count();
        ::close(lookup.fd);
        lookup.fd = -1;
        ++finished;
        if (!ok) {
            ++failed;
        } else if (!replyIsRight(lookup.reply, heldPort, listenerPort, options)) {
            ++wrong;
            if (firstWrong.empty())
                firstWrong = lookup.reply;
        } else {
            latencies.push_back(ms);
        }
    };

    for (std::size_t slot = 0; slot < slots.size(); ++slot)
        start(slot);
    // A socket yields at most one event per wait, so one entry per slot is enough to take them
    // all.
    std::vector<epoll_event> events(slots.size());
    char buffer[4096];
    // Waits for lookups to finish, not merely to start. A share of 0 starts nothing and skips the
    // loop.
    while (finished < lookups) {
        const int ready = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), 10000);
        // Ten seconds without any event ends this thread's run. Its `finished` then stays below
        // `lookups`, which makes the exit code 1. An interrupted wait returns -1 instead, handles
        // no events and waits again.
        if (ready == 0) {
            std::fprintf(stderr, "no progress for 10 s: %ld of %ld lookups of a thread finished\n", finished, lookups);
            break;
        }
        for (int i = 0; i < ready; ++i) {
            const std::size_t slot = events[static_cast<std::size_t>(i)].data.u64;
            Lookup& lookup = slots[slot];
            if (lookup.fd < 0)
                continue;
            const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
            if (!lookup.sent && (what & EPOLLOUT) != 0) {
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(lookup.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                // The query is a few bytes on a fresh connection, so it should go out in one
                // piece; a partial send is counted as a failure and not continued.
                if (error != 0 ||
                    ::send(lookup.fd, query.data(), query.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(query.size())) {
                    finish(slot, false);
                    start(slot);
                    continue;
                }
                lookup.sent = true;
                epoll_event event{};
                // EPOLLOUT is dropped now: epoll is level-triggered here, and a socket that stays
                // writable would wake the loop again and again while the server thinks.
                event.events = EPOLLIN | EPOLLRDHUP;
                event.data.u64 = slot;
                ::epoll_ctl(poller, EPOLL_CTL_MOD, lookup.fd, &event);
            }
            if ((what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
                // Reads until the socket is empty or closed. The reply may come in several pieces,
                // and they are joined in `reply`.
                for (;;) {
                    const ssize_t got = ::recv(lookup.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got > 0) {
                        lookup.reply.append(buffer, static_cast<std::size_t>(got));
                        continue;
                    }
                    // The server's close is what completes a reply, so only here is it passed on
                    // to be checked.
                    if (got == 0) {
                        finish(slot, true);
                        start(slot);
                    } else if (errno != EAGAIN) {
                        finish(slot, false); // a reset
                        start(slot);
                    }
                    break;
                }
            }
        }
    }
    ::close(poller);
    return results;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    raiseDescriptorLimit();
    const sockaddr_in server = addressOf(options.host, options.port);

    // The connection every lookup asks about: from `heldPort` to a listener of ours.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose a free port. The bind is to the tested host's own address, so
    // the tool has to run on the machine that has that address.
    sockaddr_in loopback = addressOf(options.host, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0 ||
        ::listen(listener, 1) != 0)
        die("listener");
    // Replaces the 0 by the port that was chosen, which both the connect below and the query need.
    socklen_t length = sizeof loopback;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&loopback), &length);
    // This connect completes from the listen queue, with no accept. Both sockets stay open to the
    // end, so the asked connection exists during every lookup.
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (held < 0 || ::connect(held, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0)
        die("held connection");
    sockaddr_in heldLocal{};
    length = sizeof heldLocal;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&heldLocal), &length);
    const int heldPort = ntohs(heldLocal.sin_port);
    const int listenerPort = ntohs(loopback.sin_port);
    // RFC 1413 order: the port on the ident server's host, then the port on ours (the same host here).
    const std::string query = std::to_string(heldPort) + ", " + std::to_string(listenerPort) + "\r\n";

    std::vector<int> idle;
    for (int i = 0; i < options.idle; ++i) {
        const int fd = connectTo(server);
        if (fd < 0)
            die("idle connection");
        idle.push_back(fd);
    }
    if (options.idle > 0) {
        ::usleep(500000); // let the server take them all before the lookups start
        std::fprintf(stderr, "%d idle connections open\n", options.idle);
    }

    // No more threads than lookups or concurrency, so that each has at least one place to work
    // with. With 3 lookups at concurrency 100, the default of 4 threads becomes 3. The floor of 1
    // keeps the divisions below valid when `--lookups` is 0.
    const int threads =
        static_cast<int>(std::min<long>(std::min(options.threads, options.concurrency), std::max(1L, options.lookups)));
    // Made at full size before any thread starts: each worker writes its own element only, so no
    // lock is needed.
    std::vector<Results> shares(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    const auto begin = Clock::now();
    for (int t = 0; t < threads; ++t) {
        // The first threads take one more each until the remainder is gone: 10 lookups on 4
        // threads become 3, 3, 2 and 2.
        const long lookups = options.lookups / threads + (t < options.lookups % threads ? 1 : 0);
        const int concurrency = options.concurrency / threads + (t < options.concurrency % threads ? 1 : 0);
        // The loop's own values are copied, as they change or end before the thread may read them.
        // The rest may be referred to, since main joins the workers before any of it goes away.
        workers.emplace_back([&, t, lookups, concurrency] {
            shares[static_cast<std::size_t>(t)] =
                runLookups(options, server, query, heldPort, listenerPort, lookups, concurrency);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    long finished = 0;
    long wrong = 0;
    long failed = 0;
    std::vector<double> latencies;
    std::string firstWrong;
    for (const Results& share : shares) {
        finished += share.finished;
        wrong += share.wrong;
        failed += share.failed;
        latencies.insert(latencies.end(), share.latencies.begin(), share.latencies.end());
        if (firstWrong.empty())
            firstWrong = share.firstWrong;
    }

    // Both `percentile` and the maximum, read from the back, rely on this order.
    std::sort(latencies.begin(), latencies.end());
    std::printf("lookups %ld  concurrency %d  idle %d  seconds %.3f  replies/s %.0f  right %zu  wrong %ld  failed %ld  "
                "p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                finished, options.concurrency, options.idle, seconds, static_cast<double>(latencies.size()) / seconds,
                latencies.size(), wrong, failed, percentile(latencies, 50), percentile(latencies, 99),
                latencies.empty() ? 0.0 : latencies.back());
    if (!firstWrong.empty())
        std::printf("first wrong reply: \"%s\"\n", firstWrong.c_str());
    for (const int fd : idle)
        ::close(fd);
    // The last test catches a run that gave up early, in which nothing need have been wrong or
    // failed.
    return wrong == 0 && failed == 0 && finished == options.lookups ? 0 : 1;
}
