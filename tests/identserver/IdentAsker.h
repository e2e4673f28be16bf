// IdentAsker: a raw loopback TCP client for talking to the ident server in tests.
#pragma once

#include <cstdint>
#include <string>

class IdentAsker
{
public:
    enum class End { Open, Closed, Reset };

    IdentAsker() = default;
    ~IdentAsker();
    IdentAsker(const IdentAsker&) = delete;
    IdentAsker& operator=(const IdentAsker&) = delete;

    // Starts a non-blocking connect to target:port (IPv4 or IPv6 text), from `source` (an
    // address of the same family) when given; false when the socket cannot be made or bound.
    bool startConnect(std::uint16_t port, const char* source = nullptr, const char* target = "127.0.0.1");
    // True once the connection is established (checks without waiting).
    bool connected();
    // Connects and waits (dispatching Qt events) until established; false on failure or after 5 s.
    bool connectTo(std::uint16_t port, const char* source = nullptr, const char* target = "127.0.0.1");

    std::uint16_t localPort() const;
    // Sends all bytes; false on failure.
    bool send(const std::string& bytes);
    void halfClose();
    // Closes with an abortive linger, so the server sees a reset.
    void reset();

    // Reads what has arrived without waiting; returns how the connection stands.
    End poll();
    // Dispatches Qt events and reads until the server closes or resets, or `milliseconds` pass.
    End awaitEnd(int milliseconds = 5000);

    const std::string& received() const { return received_; }

private:
    int fd_ = -1;
    End end_ = End::Open;
    std::string received_;
};
