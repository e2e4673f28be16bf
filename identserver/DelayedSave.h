// DelayedSave: the settings written a moment after the last of a run of changes, a failure shown once.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QTimer;

class DelayedSave : public QObject
{
public:
    // `save` writes the settings, throwing EIniFileException when that fails.
    DelayedSave(std::chrono::milliseconds delay, std::function<void()> save, QObject* parent);

    // A setting changed: the save comes the delay after this change, the last one; a wait begun by an
    // earlier change starts over, so nothing is written while the user is still typing.
    void changed();
    // The waiting save is dropped (the end-of-run write makes its own).
    void stop();
    // A save at once, for what must be on the disk before anything else happens (the router's
    // leftover record). A failure is shown once, until a save succeeds again: typing on does not
    // repeat the box.
    void saveNow();

private:
    QTimer* timer_ = nullptr; // object name "SaveTimer"
    std::function<void()> save_;
    bool failing_ = false;
};
