// Delivery passes: the current one per thread, delivery in each window's queue order, hand-over to Qt's queue.
#include "platform/messages/DeliveryPass.h"

#include "platform/messages/MessageWindow.h"

#include <QAbstractEventDispatcher>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace {

thread_local DeliveryPass* currentPass = nullptr;
thread_local QPointer<QAbstractEventDispatcher> watchedLoop;
thread_local std::vector<QPointer<MessageWindow>> waitingWindows;
thread_local int holdings = 0;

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

void DeliveryPass::waiting(MessageWindow& window)
{
    if (std::find(waitingWindows.begin(), waitingWindows.end(), &window) == waitingWindows.end())
        waitingWindows.emplace_back(&window);
}

void DeliveryPass::deliver()
{
    // What waits for Qt's queue was posted before what this pass holds, so it goes first.
    // include leaves the list alone; cleared, it keeps its room for the next time.
    for (const QPointer<MessageWindow>& window : waitingWindows) {
        if (window != nullptr)
            include(*window);
    }
    waitingWindows.clear();
    // windows_ may grow while a handler runs.
    for (std::size_t delivered = 0; delivered < longestRun; ++delivered) {
        MessageWindow* window = earliest();
        if (window == nullptr)
            return;
        window->deliverNext();
    }
    handOver();
}

void DeliveryPass::handOverWaiting()
{
    // scheduleDelivery only finds each window already waiting, so the list does not change.
    for (const QPointer<MessageWindow>& window : waitingWindows) {
        if (window != nullptr)
            window->scheduleDelivery();
    }
}

DeliveryPass::Holding::Holding()
{
    ++holdings;
}

DeliveryPass::Holding::~Holding()
{
    --holdings;
}

bool DeliveryPass::holding()
{
    return holdings > 0;
}

MessageWindow* DeliveryPass::earliest() const
{
    MessageWindow* found = nullptr;
    std::uint64_t earliestOrder = std::numeric_limits<std::uint64_t>::max(); // as an empty queue's
    for (const QPointer<MessageWindow>& window : windows_) {
        if (window != nullptr && window->nextOrder() < earliestOrder) {
            found = window;
            earliestOrder = window->nextOrder();
        }
    }
    return found;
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
