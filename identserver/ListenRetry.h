// ListenRetry: the timing of the tries to listen again while the port is busy: one every Interval, for Period from the
// first.
#pragma once

#include <QDeadlineTimer>
#include <QObject>

#include <chrono>
#include <functional>

class QTimer;

class ListenRetry : public QObject
{
public:
    ListenRetry(std::chrono::milliseconds interval, std::chrono::milliseconds period, QObject* parent);

    // Raised when the armed try is due.
    std::function<void()> OnAttempt;

    // Arms the next try; the first call after a stop starts the period. False, with nothing
    // armed and the retrying over, once the period has run out.
    bool armNext();
    // Ends the retrying; nothing more is raised.
    void stop();
    // True from the first armNext until stop or the end of the period.
    bool retrying() const { return retrying_; }
    std::chrono::milliseconds interval() const { return interval_; }

private:
    std::chrono::milliseconds interval_;
    std::chrono::milliseconds period_;
    QTimer* timer_ = nullptr;
    QDeadlineTimer end_;
    bool retrying_ = false;
};
