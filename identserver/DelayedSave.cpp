// DelayedSave: one single-shot timer, restarted by each change.
#include "identserver/DelayedSave.h"

#include "platform/forms/Application.h"
#include "platform/forms/IniFile.h"

#include <QTimer>

#include <utility>

DelayedSave::DelayedSave(std::chrono::milliseconds delay, std::function<void()> save, QObject* parent)
    : QObject(parent), timer_(new QTimer(this)), save_(std::move(save))
{
    setObjectName(QStringLiteral("DelayedSave"));
    timer_->setObjectName(QStringLiteral("SaveTimer"));
    timer_->setSingleShot(true);
    timer_->setInterval(delay);
    connect(timer_, &QTimer::timeout, this, [this] { saveNow(); });
}

void DelayedSave::changed()
{
    timer_->start();
}

void DelayedSave::stop()
{
    timer_->stop();
}

void DelayedSave::saveNow()
{
    try {
        save_();
        failing_ = false;
    } catch (const EIniFileException& error) {
        if (failing_)
            return;
        failing_ = true;
        Application().ShowException(error);
    }
}
