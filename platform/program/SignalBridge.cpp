// SignalBridge: a self-pipe written by the signal handler and read by a QSocketNotifier.
#include "platform/program/SignalBridge.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's ends; the handler may only touch these.
int readEnd = -1;
volatile std::sig_atomic_t writeEnd = -1;

extern "C" void writeSignalNumber(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the byte: enough signals are waiting to be read already.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = savedErrno;
}

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

struct SignalBridge::Installed
{
    int number = 0;
    struct sigaction previous
    {
    };
};

SignalBridge::SignalBridge(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal))
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        fail("pipe2");
    readEnd = ends[0];
    writeEnd = ends[1];
    notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readSignals(); });

    struct sigaction action
    {
    };
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // interrupted system calls go on rather than fail with EINTR
    for (const int number : signalNumbers) {
        Installed entry{number, {}};
        if (::sigaction(number, &action, &entry.previous) != 0) {
            const int error = errno;
            release();
            errno = error;
            fail("sigaction");
        }
        installed_.push_back(entry);
    }
}

SignalBridge::~SignalBridge()
{
    release();
}

void SignalBridge::release()
{
    for (const Installed& entry : installed_)
        ::sigaction(entry.number, &entry.previous, nullptr);
    installed_.clear();
    delete notifier_;
    notifier_ = nullptr;
    ::close(writeEnd);
    ::close(readEnd);
    writeEnd = -1;
    readEnd = -1;
}

void SignalBridge::readSignals()
{
    unsigned char numbers[64];
    ssize_t count = 0;
    while ((count = ::read(readEnd, numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (onSignal_)
                onSignal_(numbers[i]);
        }
    }
}
