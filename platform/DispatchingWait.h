// Waits for a condition while the thread's window messages keep being dispatched.
#pragma once

#include <functional>

class QEventLoop;

class DispatchingWait
{
public:
    // Dispatches messages until `ready` gives true (returns true), or cancel() is called
    // or the application quits (returns false). `ready` is checked every few milliseconds.
    bool run(const std::function<bool()>& ready);
    // Ends a running wait; run() then returns false. Does nothing when none runs.
    void cancel();
    bool running() const { return loop_ != nullptr; }

private:
    QEventLoop* loop_ = nullptr;  // the loop of the running wait, owned by run()
    bool cancelled_ = false;
};
