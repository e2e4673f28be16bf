// A few descriptors kept back from sockets, so that a program out of descriptors can still paint and say why.
#pragma once

#include <vector>

class DescriptorReserve
{
public:
    // Takes `count` spare descriptors at once (when there is room for them).
    explicit DescriptorReserve(int count);
    // What a program out of descriptors still needs to paint, show a box and copy: every thread
    // that Qt's pool starts wakes on a descriptor of its own (the event loop aborts without one),
    // and the box, the clipboard and the display's shared images take a few more.
    static int programNeeds();
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // Holds the whole reserve again after a release. False, with nothing held, when fewer free
    // descriptors remain than the reserve needs; true also where no spare can be opened at all.
    bool take();
    // Gives every spare back to the program.
    void release();
    bool held() const { return static_cast<int>(spares_.size()) == count_; }

private:
    int count_;
    std::vector<int> spares_;
};
