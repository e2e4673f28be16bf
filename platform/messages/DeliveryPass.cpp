// Delivery passes: the current one per thread, delivery in each window's queue order, hand-over to Qt's queue.
#include "platform/messages/DeliveryPass.h"

#include "platform/messages/MessageWindow.h"

#include <QAbstractEventDispatcher>

#include <algorithm>

namespace {

thread_local DeliveryPass* currentPass = nullptr;
thread_local QPointer<QAbstractEventDispatcher> watchedLoop;

} // namespace

DeliveryPass::DeliveryPass() : outer_(currentPass)
{
    currentPass = this;
    watchEventLoop();
}

DeliveryPass::~DeliveryPass()
{
    currentPass = outer_;
    handOver();
}

DeliveryPass* DeliveryPass::current()
{
    return currentPass;
}

void DeliveryPass::include(MessageWindow& window)
{
    if (std::find(windows_.begin(), windows_.end(), &window) == windows_.end())
        windows_.emplace_back(&window);
}

void DeliveryPass::deliver()
{
    // One message per window in turn; windows_ may grow while a handler runs.
    std::size_t delivered = 0;
    bool any = true;
    while (any) {
        any = false;
        for (std::size_t i = 0; i < windows_.size(); ++i) {
            if (delivered == longestRun) {
                handOver();
                return;
            }
            MessageWindow* window = windows_[i];
            if (window != nullptr && window->deliverNext()) {
                any = true;
                ++delivered;
            }
        }
    }
}

void DeliveryPass::handOver()
{
    for (const QPointer<MessageWindow>& window : windows_) {
        if (window != nullptr)
            window->scheduleDelivery();
    }
}

void DeliveryPass::handOverAll()
{
    for (DeliveryPass* pass = currentPass; pass != nullptr; pass = pass->outer_)
        pass->handOver();
}

void DeliveryPass::watchEventLoop()
{
    // The thread's event loop is about to wait while a pass runs: a handler is running a
    // loop of its own, which must see what the passes hold.
    QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
    if (loop == nullptr || loop == watchedLoop)
        return;
    watchedLoop = loop;
    QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, loop, [] { handOverAll(); });
}
