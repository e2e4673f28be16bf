// A plain POSIX TCP client on 127.0.0.1: the far end of a connection that the code under test accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class LoopbackClient
{
public:
    // Connects to 127.0.0.1:port; a listening socket completes the connection even before accept.
    explicit LoopbackClient(std::uint16_t port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // False when the connect failed (connectError() tells why).
    bool connected() const { return connected_; }
    int connectError() const { return connectError_; }
    // The peer's own port, 0 when not connected.
    std::uint16_t localPort() const;

    // Sends every byte; returns false when the connection refused them.
    bool send(std::string_view bytes);
    // Everything received so far (reads what has arrived without waiting).
    const std::string& received();
    // True once the other end closed (orderly or by reset); updated by received().
    bool closedByOther() const { return closedByOther_; }
    bool resetByOther() const { return resetByOther_; }

    // Orderly close (FIN).
    void close();
    // Abortive close: linger on with 0 seconds, so the close resets the connection.
    void reset();

private:
    int fd_ = -1;
    bool connected_ = false;
    int connectError_ = 0;
    bool closedByOther_ = false;
    bool resetByOther_ = false;
    std::string received_;
};
