// UniqueDescriptor: one open file descriptor, closed when its owner goes.
#pragma once

#include <unistd.h>

class UniqueDescriptor
{
public:
    // Takes `fd` (a negative one: nothing to close).
    explicit UniqueDescriptor(int fd = -1) : fd_(fd) {}
    ~UniqueDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

    int get() const { return fd_; }
    // Closes the descriptor held, if any, and holds `fd` in its place.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};
