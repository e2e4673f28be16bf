// A nested event loop that ends when its condition, checked on each wake, holds.
#include "platform/messages/DispatchingWait.h"

#include <QEventLoop>

bool DispatchingWait::run(const std::function<bool()>& ready)
{
    if (ready())
        return true;
    QEventLoop loop;
    reached_ = false;
    cancelled_ = false;
    ready_ = &ready;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    ready_ = nullptr;
    // The loop also ends when the application quits (and then every new loop ends at once),
    // so only a reached condition counts: otherwise the caller would wait again and again.
    return reached_ && !cancelled_;
}

void DispatchingWait::wake()
{
    if (loop_ == nullptr || reached_ || !(*ready_)())
        return;
    reached_ = true;
    loop_->quit();
}

void DispatchingWait::cancel()
{
    if (loop_ == nullptr)
        return;
    cancelled_ = true;
    loop_->quit();
}
