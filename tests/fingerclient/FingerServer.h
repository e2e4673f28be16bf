// A finger server on 127.0.0.1 or ::1 for tests: records the bytes it receives and sends scripted replies.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What every connection gets once its query line (up to LF) has arrived.
struct FingerReply
{
    std::vector<std::string> pieces; // one send each, a pause between them
    bool hangUp = true;              // close after the pieces; false holds the connection open
    std::chrono::milliseconds pause{30};
};

class FingerServer
{
public:
    using Reply = FingerReply;
    enum class Loopback { IPv4, IPv6 };

    // Listens on a free port of 127.0.0.1 (or ::1).
    explicit FingerServer(Reply reply = {}, Loopback loopback = Loopback::IPv4);
    ~FingerServer();
    FingerServer(const FingerServer&) = delete;
    FingerServer& operator=(const FingerServer&) = delete;

    std::string port() const { return std::to_string(port_); }
    std::string received() const; // every byte of every connection, in order
    int connections() const { return connections_; }
    bool peerClosed() const { return peerClosed_; } // the client closed the last connection

    // On the connection held open: send more, close it, reset it (RST instead of FIN), or end
    // the answer and wait for the client's close (shutdown of the sending side only).
    void send(const std::string& bytes);
    void hangUp();
    void reset();
    void endAnswer();

private:
    void run();
    void accept();
    void receive();
    void closeConnection();
    void runCommands();

    Reply reply_;
    int listenFd_ = -1;
    int connectionFd_ = -1;
    bool replied_ = false;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_ = 0;
    std::atomic<bool> peerClosed_ = false;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> resetRequested_ = false;
    std::atomic<bool> endRequested_ = false;

    mutable std::mutex mutex_;
    std::string received_;
    std::string line_;                 // the current connection's bytes so far
    std::deque<std::string> commands_; // bytes to send; an empty entry means hang up

    std::thread thread_;
};
