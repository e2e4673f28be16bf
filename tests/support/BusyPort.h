// BusyPort: a listening socket on a free port of every address, as another program holding a port would.
#pragma once

#include <cstdint>

class BusyPort
{
public:
    // Listens on a free port; port() says which.
    BusyPort();
    ~BusyPort() { release(); }
    BusyPort(const BusyPort&) = delete;
    BusyPort& operator=(const BusyPort&) = delete;

    // Closes the socket, freeing the port (again: nothing).
    void release();
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};
