// The built programs as processes: -h, --help, --version, bad arguments, no display or one they cannot open;
// SIGTERM, SIGINT, SIGHUP end them cleanly.
#include "platform/program/ProjectVersion.h"
#include "tests/support/ChildTestEnd.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Program
{
    const char* name;
    const char* path;
};

const Program programs[] = {
    {"ident-server", IDENT_SERVER_PROGRAM},
    {"ident-client", IDENT_CLIENT_PROGRAM},
    {"finger-client", FINGER_CLIENT_PROGRAM},
};

// The caller's environment without any display or chosen platform.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

struct Outcome
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The first display number at which no X server can be found (no socket file, no lock file).
QString freeDisplay()
{
    int number = 99;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
           QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        ++number;
    return QStringLiteral(":%1").arg(number);
}

Outcome run(const QString& program, const QStringList& arguments,
            const QList<QPair<QString, QString>>& environment = {})
{
    QProcess process;
    QProcessEnvironment chosen = withoutDisplay();
    for (const auto& [name, value] : environment)
        chosen.insert(name, value);
    process.setProcessEnvironment(chosen);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    return outcome;
}

TEST(ProgramCommandLine, AnswersOnTheRightStreamWithTheRightCodeAndNoDisplayItCannotOpen)
{
    enum class Stream { Out, Err };
    // A runtime folder with no Wayland display in it, and an X display nobody serves.
    const QTemporaryDir runtime;
    const QString display = freeDisplay();
    using Environment = QList<QPair<QString, QString>>;
    const struct
    {
        QStringList arguments;
        Environment environment;
        int exitCode;
        Stream stream;
        QString starts; // what that stream starts with; %1 the program, %2 the version
    } cases[] = {
        {{QStringLiteral("--help")}, {}, 0, Stream::Out, QStringLiteral("Usage: %1 [-h | --help | --version] [Qt")},
        {{QStringLiteral("-h")}, {}, 0, Stream::Out, QStringLiteral("Usage: %1 [-h | --help | --version] [Qt")},
        {{QStringLiteral("--version")}, {}, 0, Stream::Out, QStringLiteral("%1 %2\n")},
        {{QStringLiteral("--bogus")}, {}, 2, Stream::Err, QStringLiteral("%1: unknown argument '--bogus'\nUsage: %1 ")},
        // Qt's standard options are taken as Qt takes them.
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--version")},
         {},
         0,
         Stream::Out,
         QStringLiteral("%1 %2\n")},
        {{QStringLiteral("-style"), QStringLiteral("Fusion"), QStringLiteral("--help")},
         {},
         0,
         Stream::Out,
         QStringLiteral("Usage: %1 ")},
        {{QStringLiteral("a"), QStringLiteral("b")}, {}, 2, Stream::Err, QStringLiteral("%1: ")},
        {{QStringLiteral("-platform"), QStringLiteral("bogus")},
         {},
         1,
         Stream::Err,
         QStringLiteral("%1: unknown display platform 'bogus' (QT_QPA_PLATFORM); installed: ")},
        {{QStringLiteral("-display"), display},
         {},
         1,
         Stream::Err,
         QStringLiteral("%1: cannot open display '") + display + QStringLiteral("'\n")},
        {{QStringLiteral("--help"), QStringLiteral("--version")},
         {},
         2,
         Stream::Err,
         QStringLiteral("%1: too many arguments\nUsage: %1 ")},
        // Without a display it can open, one line and exit code 1, never Qt's abort.
        {{}, {}, 1, Stream::Err, QStringLiteral("%1: no display found (DISPLAY or WAYLAND_DISPLAY is not set)\n")},
        {{},
         {{QStringLiteral("DISPLAY"), QString()}},
         1,
         Stream::Err,
         QStringLiteral("%1: cannot open display '' (DISPLAY is empty)\n")},
        {{},
         {{QStringLiteral("DISPLAY"), display}},
         1,
         Stream::Err,
         QStringLiteral("%1: cannot open display '") + display + QStringLiteral("'\n")},
        {{},
         {{QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-none")},
          {QStringLiteral("XDG_RUNTIME_DIR"), runtime.path()}},
         1,
         Stream::Err,
         QStringLiteral("%1: cannot open Wayland display 'wayland-none'\n")},
        {{},
         {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("bogus")}},
         1,
         Stream::Err,
         QStringLiteral("%1: unknown display platform 'bogus' (QT_QPA_PLATFORM); installed: ")},
    };
    for (const Program& program : programs) {
        for (const auto& c : cases) {
            QString label = QString::fromLatin1(program.name) + u' ' + c.arguments.join(u' ');
            for (const auto& [name, value] : c.environment)
                label += u' ' + name + u'=' + value;
            const Outcome outcome = run(QString::fromLatin1(program.path), c.arguments, c.environment);
            const QByteArray expected =
                c.starts.arg(QString::fromLatin1(program.name), QString::fromLatin1(ProjectVersion)).toUtf8();
            const QByteArray& shown = c.stream == Stream::Out ? outcome.out : outcome.err;
            const QByteArray& silent = c.stream == Stream::Out ? outcome.err : outcome.out;
            EXPECT_EQ(outcome.exitCode, c.exitCode) << label.toStdString() << ": " << outcome.err.toStdString();
            EXPECT_TRUE(shown.startsWith(expected)) << label.toStdString() << ": " << shown.toStdString();
            EXPECT_TRUE(silent.isEmpty()) << label.toStdString() << ": " << silent.toStdString();
            if (c.exitCode == 1) {
                EXPECT_EQ(shown.count('\n'), 1) << label.toStdString() << ": " << shown.toStdString();
            }
        }
    }
}

TEST(ProgramCommandLine, OnlyTheClientsTakeATargetAndTheUsageNamesIt)
{
    const struct
    {
        const Program& program;
        QString usage; // the first line of --help
    } cases[] = {
        {programs[0], QStringLiteral("Usage: ident-server [-h | --help | --version] [Qt options]\n")},
        {programs[1], QStringLiteral("Usage: ident-client [-h | --help | --version] [Qt options] [host]\n")},
        {programs[2], QStringLiteral("Usage: finger-client [-h | --help | --version] [Qt options] [user@host]\n")},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(
            run(QString::fromLatin1(c.program.path), {QStringLiteral("--help")}).out.startsWith(c.usage.toUtf8()))
            << c.program.name;
    }
    const Outcome server = run(QString::fromLatin1(programs[0].path), {QStringLiteral("somehost")});
    EXPECT_EQ(server.exitCode, 2);
    EXPECT_TRUE(server.err.startsWith("ident-server: unknown argument 'somehost'\n")) << server.err.toStdString();
}

// Listens on 127.0.0.1:`port` and returns the first line that a connection sends (up to LF),
// empty when none came within 10 seconds.
std::string firstLineOn(std::uint16_t port, QProcess& program)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string line;
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0) {
        ADD_FAILURE() << "cannot listen on port " << port;
        ::close(listener);
        return line;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto left = [&] {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        return static_cast<int>(std::max<std::int64_t>(0, 10000 - spent.count()));
    };
    program.waitForStarted(5000);
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, left()) == 1) {
        const int connection = ::accept(listener, nullptr, nullptr);
        char byte = 0;
        pollfd reading{connection, POLLIN, 0};
        while (!line.ends_with('\n') && ::poll(&reading, 1, left()) == 1 && ::recv(connection, &byte, 1, 0) == 1)
            line += byte;
        ::close(connection);
    }
    ::close(listener);
    return line;
}

TEST(ProgramCommandLine, ClientsGivenATargetAskItAtOnce)
{
    if (!privateNetworkAvailable())
        GTEST_SKIP() << "no private network namespace allowed here (the fixed ports 113 and 79)";
    const struct
    {
        const Program& program;
        QString target;
        std::uint16_t port;
        std::string lineStart; // the query line begins so; it ends in CR LF
    } cases[] = {
        {programs[1], QStringLiteral("127.0.0.1"), 113, "113, "}, // the Ident port, then its own
        {programs[2], QStringLiteral("guest@127.0.0.1"), 79, "guest\r\n"},
    };
    for (const auto& c : cases) {
        const auto ask = [&] {
            const QTemporaryDir home;
            QProcess program;
            QProcessEnvironment environment = withoutDisplay();
            environment.insert(QStringLiteral("HOME"), home.path());
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
            program.setProcessEnvironment(environment);
            // No display at all: Qt's own -platform option makes the program run without one.
            program.start(QString::fromLatin1(c.program.path),
                          {QStringLiteral("-platform"), QStringLiteral("offscreen"), c.target});
            const std::string line = firstLineOn(c.port, program);
            EXPECT_TRUE(line.starts_with(c.lineStart) && line.ends_with("\r\n"))
                << c.program.name << ": '" << line << "'";
            program.kill();
            program.waitForFinished(5000);
        };
        EXPECT_EXIT(runAndEnd(enterPrivateNetwork(), "could not enter a private network", ask),
                    ::testing::ExitedWithCode(0), "")
            << c.program.name;
    }
}

// True once the process has its own handler for the signal (its SigCgt mask says so).
bool catches(qint64 pid, int number)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (number - 1) & 1U) != 0;
    }
    return false;
}

class ProgramSignal : public ::testing::TestWithParam<int>
{
protected:
    // Starts a copy of the program in this test's folder, offscreen, with a runtime folder of
    // its own, and waits until it has taken over the signal.
    void start(const Program& program)
    {
        copy = dir.filePath(QString::fromLatin1(program.name));
        ASSERT_TRUE(QFile::copy(QString::fromLatin1(program.path), copy));
        // Only the owner's, as a real runtime folder: Qt takes no other, and its fallback
        // (/tmp/runtime-<user>) is shared with every other test that starts a program.
        ASSERT_TRUE(
            QDir(dir.path()).mkdir(QStringLiteral("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment environment = withoutDisplay();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("HOME"), dir.path());
        process.setProcessEnvironment(environment);
        process.start(copy, {});
        ASSERT_TRUE(process.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return catches(process.processId(), GetParam()); }, 10000));
    }
    void endWithTheSignal()
    {
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), GetParam()), 0);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitCode(), 0);
    }

    QTemporaryDir dir;
    QString copy;
    QProcess process;
};

TEST_P(ProgramSignal, IdentServerWritesItsSettingsAsAtAClose)
{
    ASSERT_NO_FATAL_FAILURE(start(programs[0]));
    const QString settings = copy + QStringLiteral(".INI");
    EXPECT_FALSE(QFile::exists(settings)); // a first run: nothing written yet
    ASSERT_NO_FATAL_FAILURE(endWithTheSignal());
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no settings file after the signal";
    EXPECT_TRUE(file.readAll().startsWith("[Ident]\r\nActive=0\r\nUserID="));
}

TEST_P(ProgramSignal, ClientsEndWithExitCodeZero)
{
    for (const Program& client : {programs[1], programs[2]}) {
        SCOPED_TRACE(client.name);
        process.close();
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        ASSERT_NO_FATAL_FAILURE(start(client));
        ASSERT_NO_FATAL_FAILURE(endWithTheSignal());
    }
}

std::string signalName(const ::testing::TestParamInfo<int>& info)
{
    return info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP), signalName);

} // namespace
