// ListenRetry: one single-shot timer re-armed after each failed try, within a deadline set by the first.
#include "identserver/ListenRetry.h"

#include <QTimer>

ListenRetry::ListenRetry(std::chrono::milliseconds interval, std::chrono::milliseconds period, QObject* parent)
    : QObject(parent), interval_(interval), period_(period), timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (OnAttempt)
            OnAttempt();
    });
}

bool ListenRetry::armNext()
{
    if (!retrying_) {
        retrying_ = true;
        end_ = QDeadlineTimer(period_);
    }
    if (end_.hasExpired()) {
        stop();
        return false;
    }
    timer_->start(interval_);
    return true;
}

void ListenRetry::stop()
{
    timer_->stop();
    retrying_ = false;
}
