// Posted messages and per-window timers on Qt's event loop.
#include "MessageWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>

#include <algorithm>

namespace {

// Delivers posted messages and timer ticks to one procedure per window, on Qt's event loop. A post
// is queued as a private event type and unpacked in event(), while a timer tick arrives in
// timerEvent and is passed on as WM_TIMER with the caller's own id. The timers_ map ties those ids
// to Qt's timer ids. The free functions at the end forward to the window and report failure for a
// null handle.
const QEvent::Type postedMessageType = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedMessage : public QEvent
{
public:
    PostedMessage(UINT message, WPARAM first, LPARAM second)
        : QEvent(postedMessageType), msg(message), wParam(first), lParam(second)
    {
    }
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

} // namespace

MessageWindow::MessageWindow(QObject* parent) : QObject(parent) {}

MessageWindow::~MessageWindow()
{
    for (const auto& [id, timer] : timers_)
        QObject::killTimer(timer.qtId);
}

void MessageWindow::post(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Qt discards events still queued for a window that is destroyed.
    QCoreApplication::postEvent(this, new PostedMessage(msg, wParam, lParam));
}

void MessageWindow::setTimer(WPARAM id, UINT milliseconds)
{
    // As Win32, a longer period is cut to the longest one (about 24.8 days).
    constexpr UINT longestPeriod = 0x7FFFFFFF;
    const UINT period = std::min(milliseconds, longestPeriod);
    // Setting an id again replaces its timer; otherwise the old Qt timer would go on ticking with
    // no entry to stop it by.
    killTimer(id);
    timers_[id] = Timer{startTimer(static_cast<int>(period), Qt::PreciseTimer), period};
}

bool MessageWindow::killTimer(WPARAM id)
{
    const auto found = timers_.find(id);
    if (found == timers_.end())
        return false;
    QObject::killTimer(found->second.qtId);
    timers_.erase(found);
    return true;
}

UINT MessageWindow::timerPeriod(WPARAM id) const
{
    const auto found = timers_.find(id);
    // The period is the one after cutting; 0 means that no such timer runs, or that it was set
    // with 0.
    return found == timers_.end() ? 0 : found->second.period;
}

bool MessageWindow::event(QEvent* event)
{
    if (event->type() != postedMessageType)
        return QObject::event(event);
    const auto* message = static_cast<PostedMessage*>(event);
    if (procedure_)
        procedure_(message->msg, message->wParam, message->lParam);
    return true;
}

void MessageWindow::timerEvent(QTimerEvent* event)
{
    for (const auto& [id, timer] : timers_) {
        if (timer.qtId == event->timerId()) {
            const WPARAM timerId = id;  // the procedure may change timers_
            if (procedure_)
                procedure_(WM_TIMER, timerId, 0);
            // Leave at once: the procedure may have erased this entry, so the loop must not step
            // on from it.
            return;
        }
    }
}

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (window == nullptr)
        return false;
    window->post(msg, wParam, lParam);
    return true;
}

WPARAM SetTimer(HWND window, WPARAM id, UINT milliseconds)
{
    if (window == nullptr)
        return 0;
    window->setTimer(id, milliseconds);
    return id;
}

bool KillTimer(HWND window, WPARAM id)
{
    return window != nullptr && window->killTimer(id);
}
