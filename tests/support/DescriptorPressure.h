// Descriptor exhaustion for tests: a lowered soft limit and every free descriptor below it taken, both undone at the
// end.
#pragma once

#include <sys/resource.h>

#include <vector>

class DescriptorPressure
{
public:
    // Lowers the soft descriptor limit to `limit` (never raises it).
    explicit DescriptorPressure(rlim_t limit);
    // Gives back what was taken and restores the limit.
    ~DescriptorPressure();
    DescriptorPressure(const DescriptorPressure&) = delete;
    DescriptorPressure& operator=(const DescriptorPressure&) = delete;

    // False when the limit could not be lowered.
    bool lowered() const { return lowered_; }
    // Takes every free descriptor below the limit; returns how many it took.
    int exhaust();
    // Gives back what exhaust took.
    void release();

    // The process's open descriptors now; -1 when they cannot be counted (none is free to look).
    static int openDescriptors();
    // Of those, the sockets (a leak of connections shows here, apart from the threads' wake-up descriptors).
    static int openSockets();

private:
    rlimit original_{};
    bool lowered_ = false;
    std::vector<int> taken_;
};
