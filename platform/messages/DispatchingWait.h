// Waits for a condition while the thread's window messages keep being dispatched.
#pragma once

#include <functional>

class QEventLoop;

class DispatchingWait
{
public:
    // Dispatches messages until `ready` gives true (returns true), or cancel() is called
    // or the application quits (returns false). `ready` is checked at the start and on each wake().
    bool run(const std::function<bool()>& ready);
    // Checks the running wait's condition again (something it waits for may have happened).
    // Does nothing when no wait runs. Call it on the waiting thread.
    void wake();
    // Ends a running wait; run() then returns false. Does nothing when none runs.
    void cancel();
    bool running() const { return loop_ != nullptr; }

private:
    QEventLoop* loop_ = nullptr;                   // the loop of the running wait, owned by run()
    const std::function<bool()>* ready_ = nullptr; // its condition, owned by run()'s caller
    bool reached_ = false;
    bool cancelled_ = false;
};
