// Posted messages and per-window timers on Qt's event loop.
#include "platform/messages/MessageWindow.h"

#include "platform/messages/DeliveryPass.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <limits>

namespace {

// Delivers the window's queue; Qt drops it with the window, and so the queue goes too.
const QEvent::Type deliveryEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type crossThreadPostType = static_cast<QEvent::Type>(QEvent::registerEventType());

// Numbers the messages posted on a thread, to any of its windows, in posting order.
thread_local std::uint64_t postOrder = 0;

// A message posted from another thread, carried to the window's thread by Qt's queue.
class CrossThreadPost : public QEvent
{
public:
    CrossThreadPost(UINT message, WPARAM first, LPARAM second)
        : QEvent(crossThreadPostType), msg(message), wParam(first), lParam(second)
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
    if (thread() != QThread::currentThread()) {
        QCoreApplication::postEvent(this, new CrossThreadPost(msg, wParam, lParam)); // the queue is the window thread's
        return;
    }
    queue_.push_back(Message{msg, wParam, lParam, ++postOrder});
    if (DeliveryPass::holding())
        DeliveryPass::waiting(*this);
    else if (DeliveryPass* pass = DeliveryPass::current())
        pass->include(*this);
    else
        scheduleDelivery();
}

bool MessageWindow::deliverNext()
{
    if (queue_.empty())
        return false;
    const Message message = queue_.front();
    queue_.pop_front(); // first, as the procedure may post or run a loop that delivers
    if (procedure_)
        procedure_(message.msg, message.wParam, message.lParam);
    return true;
}

std::uint64_t MessageWindow::nextOrder() const
{
    return queue_.empty() ? std::numeric_limits<std::uint64_t>::max() : queue_.begin()->order;
}

void MessageWindow::scheduleDelivery()
{
    if (queue_.empty())
        return;
    DeliveryPass::waiting(*this); // a pass that starts before the event comes delivers them
    if (deliveryScheduled_)
        return;
    deliveryScheduled_ = true;
    QCoreApplication::postEvent(this, new QEvent(deliveryEventType));
}

void MessageWindow::setTimer(WPARAM id, UINT milliseconds)
{
    // As Win32, a longer period is cut to the longest one (about 24.8 days).
    constexpr UINT longestPeriod = 0x7FFFFFFF;
    const UINT period = std::min(milliseconds, longestPeriod);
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
    return found == timers_.end() ? 0 : found->second.period;
}

bool MessageWindow::event(QEvent* event)
{
    if (event->type() == crossThreadPostType) {
        const auto* posted = static_cast<CrossThreadPost*>(event);
        post(posted->msg, posted->wParam, posted->lParam);
        return true;
    }
    if (event->type() != deliveryEventType)
        return QObject::event(event);
    deliveryScheduled_ = false;
    DeliveryPass pass; // what the handlers post is delivered along
    pass.include(*this);
    pass.deliver();
    return true;
}

void MessageWindow::timerEvent(QTimerEvent* event)
{
    for (const auto& [id, timer] : timers_) {
        if (timer.qtId == event->timerId()) {
            const WPARAM timerId = id; // the procedure may change timers_
            if (procedure_)
                procedure_(WM_TIMER, timerId, 0);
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
