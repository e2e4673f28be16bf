// A window handle that receives posted messages and per-window timers on Qt's event loop.
#pragma once

#include "platform/messages/WinTypes.h"

#include <QObject>

#include <cstdint>

#include <deque>
#include <functional>
#include <map>

class MessageWindow : public QObject
{
public:
    // Called for every posted message and, as WM_TIMER with the timer's identifier
    // in wParam, for every timer tick.
    using Procedure = std::function<void(UINT msg, WPARAM wParam, LPARAM lParam)>;

    explicit MessageWindow(QObject* parent = nullptr);
    ~MessageWindow() override;

    void setProcedure(Procedure procedure) { procedure_ = std::move(procedure); }

    // Queues a message for this window; it is handled from the event loop (by the current
    // delivery pass when one runs, by the next one while posts are held, else through Qt's
    // queue), in the order of posting to any window of the thread.
    void post(UINT msg, WPARAM wParam, LPARAM lParam);
    // Hands the oldest queued message to the procedure; false when none is queued.
    bool deliverNext();
    // The posting order of the oldest queued message (numbered across the thread's windows);
    // the highest number when none is queued.
    std::uint64_t nextOrder() const;
    // Has Qt's event loop deliver the queued messages (once per wait, however many are queued).
    void scheduleDelivery();
    // Arms timer `id` with the period in milliseconds (at most 0x7FFFFFFF); re-arming an identifier replaces it.
    void setTimer(WPARAM id, UINT milliseconds);
    // Returns false when no timer with that identifier is armed.
    bool killTimer(WPARAM id);
    bool hasTimer(WPARAM id) const { return timers_.contains(id); }
    // Period of an armed timer in milliseconds, 0 when it is not armed.
    UINT timerPeriod(WPARAM id) const;

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct Message
    {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        std::uint64_t order;
    };
    struct Timer
    {
        int qtId = 0;
        UINT period = 0;
    };
    Procedure procedure_;
    std::deque<Message> queue_;
    bool deliveryScheduled_ = false; // an event that delivers the queue waits in Qt's queue
    std::map<WPARAM, Timer> timers_;
};

// The Win32 calls, on our message windows.
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
WPARAM SetTimer(HWND window, WPARAM id, UINT milliseconds);
bool KillTimer(HWND window, WPARAM id);
