// A nested event loop that polls its condition, so timers and posted messages run meanwhile.
#include "DispatchingWait.h"

#include <QEventLoop>
#include <QTimer>

namespace {
constexpr int pollMilliseconds = 5;
}

bool DispatchingWait::run(const std::function<bool()>& ready)
{
    if (ready())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(pollMilliseconds);
    bool reached = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (ready()) {
            reached = true;
            loop.quit();
        }
    });
    cancelled_ = false;
    loop_ = &loop;
    poll.start();
    loop.exec();
    loop_ = nullptr;
    // The loop also ends when the application quits (and then every new loop ends at once),
    // so only a reached condition counts: otherwise the caller would wait again and again.
    return reached && !cancelled_;
}

void DispatchingWait::cancel()
{
    if (loop_ == nullptr)
        return;
    cancelled_ = true;
    loop_->quit();
}
