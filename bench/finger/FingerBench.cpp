// finger_bench: the time the finger client takes to show a 10 MiB reply, and its peak memory.
//   finger_bench [MiB [lines|unbroken]]      (offscreen unless QT_QPA_PLATFORM says otherwise)
// A streamer thread on 127.0.0.1 answers the query with the reply and closes; the real form
// receives it through its socket component, exactly as from a finger server. The longest
// stall is the longest time the window did not get to a timer due every 10 ms: how long
// input would have waited.
#include "fingerclient/Finger.h"
#include "platform/winsock/PosixWinSock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr std::size_t mebibyte = 1024 * 1024;
constexpr qint64 giveUpMs = 300'000;

// One connection: read up to the query's LF, send `reply`, close.
class Streamer
{
public:
    explicit Streamer(std::string reply) : reply_(std::move(reply))
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if (listenFd_ < 0 || ::bind(listenFd_, raw, length) != 0 || ::getsockname(listenFd_, raw, &length) != 0 ||
            ::listen(listenFd_, 1) != 0) {
            std::perror("finger_bench: loopback listener");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Streamer()
    {
        ::shutdown(listenFd_, SHUT_RDWR); // ends an accept that still waits
        thread_.join();
        ::close(listenFd_);
    }
    std::string port() const { return std::to_string(port_); }

private:
    void serve()
    {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            return;
        char byte = 0;
        while (::recv(fd, &byte, 1, 0) == 1 && byte != '\n') {
        }
        for (std::size_t sent = 0; sent < reply_.size();) {
            const ssize_t count = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                break;
            sent += static_cast<std::size_t>(count);
        }
        ::close(fd);
    }

    std::string reply_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The real WinSock layer, whose services database puts "finger" on the streamer's port.
class FingerOnPort : public PosixWinSock
{
public:
    explicit FingerOnPort(std::string port) : port_(std::move(port)) {}
    std::optional<SERVENT> getservbyname(const std::string& name, const std::string& proto) override
    {
        if (name != "finger")
            return PosixWinSock::getservbyname(name, proto);
        SERVENT entry;
        entry.s_port = htons(static_cast<std::uint16_t>(std::stoi(port_)));
        return entry;
    }

private:
    std::string port_;
};

// Lines of 78 characters and CR LF, or one line without any line end.
std::string makeReply(std::size_t bytes, bool lines)
{
    std::string reply;
    reply.reserve(bytes);
    for (std::size_t number = 0; reply.size() < bytes; ++number) {
        std::string line = "line " + std::to_string(number) + " ";
        line.resize(78, lines ? '.' : '-');
        reply += lines ? line + "\r\n" : line + "--";
    }
    reply.resize(bytes);
    return reply;
}

long peakKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool idle(const TFingerForm& form)
{
    return form.FingerButton->isEnabled();
}

void run(std::size_t bytes, bool lines)
{
    const Streamer streamer(makeReply(bytes, lines));
    FingerOnPort winsock(streamer.port());
    TFingerForm form(nullptr, {.winsock = &winsock});
    if (!qEnvironmentVariableIsSet("BENCH_HIDDEN"))
        form.show();
    QApplication::processEvents();
    form.QueryEdit->setText(QStringLiteral("guest@127.0.0.1"));

    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    qint64 longestStallMs = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] { longestStallMs = std::max(longestStallMs, sinceTick.restart()); });
    clock.start();
    sinceTick.start();
    tick.start(10);
    form.FingerButton->click();
    while (!idle(form) && clock.elapsed() < giveUpMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    while (!form.Terminal->updatesEnabled() && clock.elapsed() < giveUpMs) // the last paint is due
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    tick.stop();

    const QTextDocument* document = form.Terminal->document();
    std::printf("%-9s %6.1f MiB in %7.2f s = %7.2f MiB/s; terminal keeps %d characters in %d lines; "
                "longest stall %lld ms; peak RSS %ld KiB%s\n",
                lines ? "lines" : "unbroken", static_cast<double>(bytes) / mebibyte, seconds,
                static_cast<double>(bytes) / mebibyte / seconds, document->characterCount(), document->blockCount(),
                static_cast<long long>(longestStallMs), peakKiB(), idle(form) ? "" : " (gave up)");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
    std::printf("peak RSS before: %ld KiB\n", peakKiB());
    const char* only = argc > 2 ? argv[2] : "";
    if (std::strcmp(only, "unbroken") != 0)
        run(mebibytes * mebibyte, true);
    if (std::strcmp(only, "lines") != 0)
        run(mebibytes * mebibyte, false);
    return 0;
}
