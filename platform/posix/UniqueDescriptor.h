// UniqueDescriptor: one open file descriptor, closed when its owner goes.
#pragma once

#include <unistd.h>

class UniqueDescriptor
{
public:
    // Takes `fd` (a negative one: nothing to close).
    explicit UniqueDescriptor(int fd) : fd_(fd) {}
    ~UniqueDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};
