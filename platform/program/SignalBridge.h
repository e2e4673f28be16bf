// SignalBridge: POSIX signals (SIGTERM, SIGINT, SIGHUP ...) turned into calls on the event loop.
#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

// While it lives, the chosen signals no longer end the process: each one is written by the
// handler into a pipe (nothing else happens in the handler), and the pipe's reader calls
// OnSignal with the signal's number from the event loop. One bridge at a time per process;
// its destruction puts the signals' previous handlers back.
class SignalBridge : public QObject
{
public:
    // Throws std::system_error when the pipe or a handler cannot be set up.
    SignalBridge(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal);
    ~SignalBridge() override;
    SignalBridge(const SignalBridge&) = delete;
    SignalBridge& operator=(const SignalBridge&) = delete;

private:
    struct Installed;

    void readSignals();
    // Puts the previous handlers back and closes the pipe.
    void release();

    std::function<void(int)> onSignal_;
    std::vector<Installed> installed_;
    QSocketNotifier* notifier_ = nullptr;
};
