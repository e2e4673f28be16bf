// PCP's exchange with a scripted server on loopback: the nonce kept for renewal and delete, retries, foreign answers.
#include "identserver/router/PcpMapping.h"
#include "protocol/PcpMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Datagram = std::vector<std::uint8_t>;

// A UDP server on 127.0.0.1 that answers each request with what the test's function returns
// (several datagrams, or none to stay silent), and keeps every request.
class PcpServer
{
public:
    using Reply = std::function<std::vector<Datagram>(const Datagram& request, int number)>;

    // The address has port 0, so the kernel picks a free port and getsockname reads back which
    // one; tests running side by side do not collide. The thread is started in the body, when
    // every member is constructed, because serve() uses the mutex and the request list that are
    // declared after it.
    explicit PcpServer(Reply reply) : reply_(std::move(reply))
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        std::copy_n(reinterpret_cast<const unsigned char*>(&address), sizeof address,
                    reinterpret_cast<unsigned char*>(&server_.address));
        server_.length = sizeof address;
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, join waits until the thread has left it, and only
    // then is the socket closed. Closed earlier, the descriptor could be reused while the thread
    // still polls it.
    ~PcpServer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    PcpServer(const PcpServer&) = delete;
    PcpServer& operator=(const PcpServer&) = delete;

    const PcpMapping::Server& Address() const { return server_; }
    // Returns a copy taken under the lock, since the thread may append while the test looks at the
    // list.
    std::vector<pcp::MapRequest> Requests() const
    {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            // The 20 ms timeout lets the loop look at stop_ regularly; an endless poll would block
            // the destructor's join.
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            Datagram request(1100);
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const ssize_t size =
                ::recvfrom(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (size < 0)
                continue;
            request.resize(static_cast<std::size_t>(size));
            int number = 0;
            {
                // The request is recorded before it is answered, so a client that has its answer
                // finds the request in Requests() already. The lock is released before reply_ runs
                // and anything is sent.
                const std::lock_guard lock(mutex_);
                requests_.push_back(read(request));
                // Counting starts at 1: the first request has number 1.
                number = static_cast<int>(requests_.size());
            }
            for (const Datagram& answer : reply_(request, number))
                ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }
    // Picks the fields out of a MAP request at their fixed offsets, in network byte order. A
    // request that is too short is still recorded, with default fields, so that the count stays
    // right.
    static pcp::MapRequest read(const Datagram& bytes)
    {
        pcp::MapRequest request;
        if (bytes.size() < pcp::MapMessageSize)
            return request;
        // Highest byte first: 3600 arrives as 0, 0, 14, 16, and 14 * 256 + 16 = 3600.
        request.lifetime = static_cast<std::uint32_t>(bytes[4] << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7]);
        std::copy_n(bytes.begin() + 8, 16, request.clientAddress.begin());
        std::copy_n(bytes.begin() + 24, 12, request.nonce.begin());
        request.protocol = bytes[36];
        request.internalPort = static_cast<std::uint16_t>(bytes[40] << 8 | bytes[41]);
        request.suggestedExternalPort = static_cast<std::uint16_t>(bytes[42] << 8 | bytes[43]);
        return request;
    }

    Reply reply_;
    int fd_ = -1;
    PcpMapping::Server server_;
    // Set by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<pcp::MapRequest> requests_;
};

// The answer a router gives to a request: granted on `port` at 198.51.100.7 for `lifetime`.
Datagram answer(const Datagram& request, std::uint16_t port = 113, std::uint8_t result = 0,
                std::uint32_t lifetime = 600)
{
    // Starting from the request's own bytes echoes the nonce, protocol and internal port, by which
    // the client knows the answer as its own.
    Datagram bytes = request;
    bytes[1] |= pcp::ResponseBit;
    bytes[3] = result;
    // Written highest byte first: 600 becomes 0, 0, 2, 88.
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<std::uint8_t>(lifetime >> (24 - 8 * i));
    // In a request these 16 bytes hold the client's address; an answer has other fields there,
    // sent here as zero.
    std::fill(bytes.begin() + 8, bytes.begin() + 24, 0);
    bytes[42] = static_cast<std::uint8_t>(port >> 8);
    bytes[43] = static_cast<std::uint8_t>(port);
    // The address field is 16 bytes wide for both families, so an IPv4 address goes in as
    // ::ffff:198.51.100.7.
    const pcp::Address outside = pcp::MappedIpv4({198, 51, 100, 7});
    std::copy(outside.begin(), outside.end(), bytes.begin() + 44);
    return bytes;
}

// Turns a wait into a point in time on the steady clock, which changes to the system time do not
// move. Each call needs a fresh one, as the wait counts from here.
MappingDeadline in(std::chrono::milliseconds wait)
{
    return std::chrono::steady_clock::now() + wait;
}

TEST(PcpMapping, RenewsAndDeletesWithTheNonceOfTheGrant)
{
    PcpServer server([](const Datagram& request, int) { return std::vector<Datagram>{answer(request)}; });
    // The inside port 1130 differs from 113, so the checks below can tell the inside port from the
    // outside one asked for.
    PcpMapping mapping(AF_INET, 1130, server.Address());
    const MappingAnswer first = mapping.Map(3600s, in(2s));
    ASSERT_EQ(first.kind, MappingAnswer::Kind::Granted);
    EXPECT_EQ(first.outsideAddress, "198.51.100.7");
    EXPECT_EQ(first.lifetime, 600s); // as the router granted, not as asked
    ASSERT_EQ(mapping.Map(3600s, in(2s)).kind, MappingAnswer::Kind::Granted);
    mapping.Unmap(in(2s));
    mapping.Unmap(in(2s)); // nothing held any more: nothing sent

    const std::vector<pcp::MapRequest> requests = server.Requests();
    // Two for the mappings and one for the first Unmap; the second Unmap adds none.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].clientAddress, pcp::MappedIpv4({127, 0, 0, 1}));
    EXPECT_EQ(requests[0].internalPort, 1130);
    EXPECT_EQ(requests[0].suggestedExternalPort, 113);
    EXPECT_EQ(requests[0].protocol, pcp::TcpProtocol);
    EXPECT_EQ(requests[0].lifetime, 3600u);
    EXPECT_EQ(requests[1].nonce, requests[0].nonce);
    // A PCP server ties a mapping to its nonce, so a renewal or delete with another one would not
    // be accepted for it.
    EXPECT_EQ(requests[2].nonce, requests[0].nonce);
    // A lifetime of 0 is what makes a MAP request a delete.
    EXPECT_EQ(requests[2].lifetime, 0u);

    // A new grant after the delete comes with a new nonce.
    ASSERT_EQ(mapping.Map(3600s, in(2s)).kind, MappingAnswer::Kind::Granted);
    EXPECT_NE(server.Requests().back().nonce, requests[0].nonce);
}

TEST(PcpMapping, AnotherPortIsGivenBackAtOnce)
{
    PcpServer server([](const Datagram& request, int) { return std::vector<Datagram>{answer(request, 114)}; });
    PcpMapping mapping(AF_INET, 113, server.Address());
    EXPECT_EQ(mapping.Map(3600s, in(2s)).kind, MappingAnswer::Kind::HeldElsewhere);
    const std::vector<pcp::MapRequest> requests = server.Requests();
    // The delete is sent inside Map, before it returns: no Unmap is called here, yet the second
    // request is there.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].lifetime, 0u);
    EXPECT_EQ(requests[1].nonce, requests[0].nonce);
    EXPECT_EQ(requests[1].suggestedExternalPort, 114); // the one it was given
}

TEST(PcpMapping, ForeignAnswersAreSkippedAndSilenceIsRetried)
{
    // The first request goes unanswered; the second gets a stranger's answer, a cut one and
    // then its own.
    PcpServer server([](const Datagram& request, int number) {
        if (number == 1)
            return std::vector<Datagram>{};
        Datagram stranger = answer(request);
        // Byte 24 is the first of the nonce, so flipping it makes the answer belong to someone
        // else's request.
        stranger[24] ^= 0xff;
        Datagram cut = answer(request);
        // Forty bytes end just before the ports at 40 to 43, so the answer has a matching nonce
        // but no usable grant.
        cut.resize(40);
        return std::vector<Datagram>{stranger, cut, answer(request)};
    });
    PcpMapping mapping(AF_INET, 113, server.Address());
    EXPECT_EQ(mapping.Map(3600s, in(3s)).kind, MappingAnswer::Kind::Granted);
    // Skipped datagrams do not cause another request; only the silence after the first one did.
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(PcpMapping, RefusalsSilenceAndOtherProtocolsAnswerForWhatTheyAre)
{
    struct Case
    {
        const char* name;
        PcpServer::Reply reply;
        MappingAnswer::Kind kind;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"not authorized", [](const Datagram& r, int) { return std::vector<Datagram>{answer(r, 0, 2, 0)}; },
         MappingAnswer::Kind::Refused, "not authorized"},
        {"header-only error",
         [](const Datagram& r, int) {
             // An error may be cut down to the 24-byte header and still counts as a refusal,
             // unlike the cut success in the test above.
             Datagram header = answer(r, 0, 8);
             header.resize(24);
             return std::vector<Datagram>{header};
         },
         MappingAnswer::Kind::Refused, "out of resources"},
        {"unsupported version", [](const Datagram& r, int) { return std::vector<Datagram>{answer(r, 0, 1)}; },
         MappingAnswer::Kind::NoAnswer, ""},
        {"NAT-PMP only",
         [](const Datagram&, int) {
             return std::vector<Datagram>{{0, 128, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0}};
         },
         MappingAnswer::Kind::NoAnswer, ""},
        {"silent", [](const Datagram&, int) { return std::vector<Datagram>{}; }, MappingAnswer::Kind::NoAnswer, ""},
    };
    for (const Case& c : cases) {
        // A new server for each case starts the request count afresh.
        PcpServer server(c.reply);
        PcpMapping mapping(AF_INET, 113, server.Address());
        const auto start = std::chrono::steady_clock::now();
        // In 600 ms there is room for the repeat after 250 ms but, as the count of two below
        // shows, not for a third request.
        const MappingAnswer result = mapping.Map(3600s, in(600ms));
        EXPECT_EQ(result.kind, c.kind) << c.name;
        EXPECT_EQ(result.reason, c.reason) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.name; // bounded by the deadline
        mapping.Unmap(in(200ms));
        // Nothing granted, nothing to delete; silence is asked again after 250 ms.
        EXPECT_EQ(server.Requests().size(), std::string(c.name) == "silent" ? 2u : 1u) << c.name;
    }
}

TEST(PcpMapping, NoServerOnThePortIsNoAnswerAtOnce)
{
    PcpMapping::Server closed;
    {
        PcpServer server([](const Datagram&, int) { return std::vector<Datagram>{}; });
        // The address is copied out, as it must outlive the server that is destroyed at the end of
        // this block.
        closed = server.Address();
    } // the port is closed now: the kernel answers with port unreachable
    PcpMapping mapping(AF_INET, 113, closed);
    const auto start = std::chrono::steady_clock::now();
    // The port unreachable error ends the wait; it is not treated as silence and retried until the
    // 5 s are over.
    EXPECT_EQ(mapping.Map(3600s, in(5s)).kind, MappingAnswer::Kind::NoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s); // well before the deadline
}

} // namespace
