// A plain POSIX TCP client on loopback (IPv4 or IPv6): the far end of a connection that the code under test accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class LoopbackClient
{
public:
    // How the connection stands, as far as what has arrived shows.
    enum class End { Open, Closed, Reset };

    // Not connected yet: startConnect or connectTo connects it.
    LoopbackClient() = default;
    // Connects to 127.0.0.1:port and waits (without dispatching, at most 5 s) for the outcome;
    // a listening socket completes the connection even before accept.
    explicit LoopbackClient(std::uint16_t port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // Starts a connect to target:port (IPv4 or IPv6 text), from `source` (an address of the
    // same family) when given; false when the socket cannot be made or bound.
    bool startConnect(std::uint16_t port, const char* source = nullptr, const char* target = "127.0.0.1");
    // Connects and waits, dispatching Qt events, until established; false on failure or after 5 s.
    bool connectTo(std::uint16_t port, const char* source = nullptr, const char* target = "127.0.0.1");
    // True once the connection is established (checks without waiting).
    bool connected();
    // Why the connect failed (an errno value), 0 while none did.
    int connectError() const { return connectError_; }
    // The client's own port, 0 when it has none.
    std::uint16_t localPort() const;

    // Sends every byte (waiting at most 5 s for room at a time); false when the connection refused them.
    bool send(std::string_view bytes);
    // Everything received so far, after reading what has arrived without waiting.
    const std::string& received();
    // Reads what has arrived without waiting; returns how the connection stands.
    End poll();
    // Dispatches Qt events and reads until the other end closes or resets, or `milliseconds` pass.
    End awaitEnd(int milliseconds = 5000);
    // True once the other end closed (orderly or by reset); updated by received() and poll().
    bool closedByOther() const { return end_ != End::Open; }

    // Ends the sending direction (FIN) and keeps reading.
    void halfClose();
    // Orderly close (FIN).
    void close();
    // Abortive close: linger on with 0 seconds, so the close resets the connection.
    void reset();

private:
    int fd_ = -1;
    bool connected_ = false;
    int connectError_ = 0;
    End end_ = End::Open;
    std::string received_;
};
