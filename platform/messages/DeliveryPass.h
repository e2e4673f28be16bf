// A pass that delivers the messages posted while it runs itself, without a trip through Qt's event queue.
// The delivery rules (passes, holding, the hand-over, nested loops) are written down in platform/messages/README.md.
#pragma once

#include <QPointer>
#include <QVarLengthArray>

#include <cstddef>

class MessageWindow;

// While a pass is the thread's current one, a message posted to a window stays in that
// window's queue and the pass delivers it together with whatever the handlers it runs post in
// turn, all in the order of posting across windows (as a thread's message queue). Delivering
// a burst of notifications and their follow-ups then costs no wake-up and no further loop
// pass per message.
// Passes nest; the innermost is current. Should a handler run an event loop of its own (a
// blocking call, a dialog), whatever the passes still hold goes to Qt's queue before that
// loop waits, so that loop delivers it.
class DeliveryPass
{
public:
    DeliveryPass();
    // Hands what it still holds to Qt's queue.
    ~DeliveryPass();
    DeliveryPass(const DeliveryPass&) = delete;
    DeliveryPass& operator=(const DeliveryPass&) = delete;

    // The thread's current pass; nullptr when none runs.
    static DeliveryPass* current();

    // Takes on delivering the messages queued for `window`.
    void include(MessageWindow& window);
    // `window` has messages that wait for Qt's queue: the next pass to deliver takes them along.
    static void waiting(MessageWindow& window);
    // Delivers the queued messages of its windows and of those waiting, the earliest posted
    // first, until none is left, or until it has delivered `longestRun` (the rest then goes to
    // Qt's queue, so that a handler that keeps posting cannot keep the event loop from
    // everything else).
    void deliver();
    // Leaves the delivery of every waiting window's messages to Qt's queue.
    static void handOverWaiting();

    // While one lives, a message posted on the thread waits for the next pass to deliver,
    // without a trip through Qt's queue and whatever pass is current: for a caller that runs
    // that pass shortly, or else hands the waiting ones over itself (handOverWaiting).
    class Holding
    {
    public:
        Holding();
        ~Holding();
        Holding(const Holding&) = delete;
        Holding& operator=(const Holding&) = delete;
    };
    static bool holding();

    static constexpr std::size_t longestRun = 4096;

private:
    // The window holding the earliest posted message; nullptr when none holds one.
    MessageWindow* earliest() const;
    // Leaves the delivery of what it holds to Qt's queue.
    void handOver();
    static void handOverAll();
    static void watchEventLoop();

    DeliveryPass* outer_;
    // A pass mostly delivers to one or two windows: kept in place, they cost no allocation.
    QVarLengthArray<QPointer<MessageWindow>, 4> windows_;
};
