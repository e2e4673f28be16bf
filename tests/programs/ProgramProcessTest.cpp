// The built programs as processes: -h, --help, --version, bad arguments, no display or one they cannot open;
// SIGTERM, SIGINT, SIGHUP end them cleanly.
#include "platform/program/ProjectVersion.h"
#include "tests/support/QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <signal.h>

namespace {

// Runs each built program as a child process and checks its exit code, its two output streams and
// how it ends on a signal. The command-line tests go through run(), which strips the display
// settings from the environment, adds those of the case and hands back an Outcome. The signal
// tests start a copy in a temporary folder, wait until /proc shows the handler in place, then send
// the signal and expect a normal exit with code 0.
struct Program
{
    const char* name;
    const char* path;
};

// The order matters: the signal tests take entry 0 as the server with a settings file and entries
// 1 and 2 as the clients. The command-line tests loop over the whole table.
const Program programs[] = {
    {"ident-server", IDENT_SERVER_PROGRAM},
    {"ident-client", IDENT_CLIENT_PROGRAM},
    {"finger-client", FINGER_CLIENT_PROGRAM},
};

// The caller's environment without any display or chosen platform.
QProcessEnvironment withoutDisplay()
{
    // The rest of the caller's environment stays, so that the child still finds what it needs to
    // run; only the variables that would pick a display or platform go.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

struct Outcome
{
    // Stays -1 when the program did not finish in time or crashed. The cases expect 0, 1 or 2, so
    // -1 always fails them.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The first display number at which no X server can be found (no socket file, no lock file).
QString freeDisplay()
{
    // Counts up from 99: with a socket or lock file for 99 and none for 100, the result is ":100".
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
    // Variables are removed first and the case's own inserted after, so a case can put DISPLAY
    // back, even with an empty value, which is not the same as unset.
    QProcessEnvironment chosen = withoutDisplay();
    for (const auto& [name, value] : environment)
        chosen.insert(name, value);
    process.setProcessEnvironment(chosen);
    process.start(program, arguments);
    Outcome outcome;
    // A program that hangs is killed after ten seconds and reported as the default Outcome, so one
    // bad case fails without blocking those after it.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
        return outcome;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned into -1
    // here.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    return outcome;
}

// Each case runs against each program. The expected text must open the named stream, and the other
// stream must stay empty.
TEST(ProgramCommandLine, AnswersOnTheRightStreamWithTheRightCodeAndNoDisplayItCannotOpen)
{
    enum class Stream { Out, Err };
    // A runtime folder with no Wayland display in it, and an X display nobody serves.
    const QTemporaryDir runtime;
    // Taken once, so that the number passed to the program and the number expected in its message
    // are the same.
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
            // Names the failing combination in the messages, for example "ident-client -display
            // :99".
            QString label = QString::fromLatin1(program.name) + u' ' + c.arguments.join(u' ');
            for (const auto& [name, value] : c.environment)
                label += u' ' + name + u'=' + value;
            const Outcome outcome = run(QString::fromLatin1(program.path), c.arguments, c.environment);
            // The name replaces %1 wherever it stands: the --bogus text becomes "ident-client:
            // unknown argument '--bogus'", then on the next line "Usage: ident-client ".
            const QByteArray expected =
                c.starts.arg(QString::fromLatin1(program.name), QString::fromLatin1(ProjectVersion)).toUtf8();
            const QByteArray& shown = c.stream == Stream::Out ? outcome.out : outcome.err;
            const QByteArray& silent = c.stream == Stream::Out ? outcome.err : outcome.out;
            EXPECT_EQ(outcome.exitCode, c.exitCode) << label.toStdString() << ": " << outcome.err.toStdString();
            // Only the start is compared, because the tail can differ between machines, as the
            // list of installed platforms does.
            EXPECT_TRUE(shown.startsWith(expected)) << label.toStdString() << ": " << shown.toStdString();
            EXPECT_TRUE(silent.isEmpty()) << label.toStdString() << ": " << silent.toStdString();
            // A matching start would let further lines through, so the newlines are counted as
            // well. Usage errors, code 2, also print the usage and are not held to one line.
            if (c.exitCode == 1) {
                EXPECT_EQ(shown.count('\n'), 1) << label.toStdString() << ": " << shown.toStdString();
            }
        }
    }
}

// Pins the full first line of the usage, then checks that each stray word is reported by name with
// exit code 2 and nothing on standard output.
TEST(ProgramCommandLine, NoProgramTakesAnArgumentAndTheUsageNamesNone)
{
    for (const Program& program : programs) {
        const QString name = QString::fromLatin1(program.name);
        const QString usage = QStringLiteral("Usage: %1 [-h | --help | --version] [Qt options]\n").arg(name);
        EXPECT_TRUE(run(QString::fromLatin1(program.path), {QStringLiteral("--help")}).out.startsWith(usage.toUtf8()))
            << program.name;
        // A host or a query is a stray argument too, before or after Qt's options.
        for (const QStringList& arguments :
             {QStringList{QStringLiteral("127.0.0.1")},
              QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("guest@127.0.0.1")},
              QStringList{QStringLiteral("somehost"), QStringLiteral("-platform"), QStringLiteral("offscreen")}}) {
            const QString stray =
                arguments.first() == QStringLiteral("-platform") ? arguments.last() : arguments.first();
            const Outcome outcome = run(QString::fromLatin1(program.path), arguments);
            const QString label = name + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
            EXPECT_EQ(outcome.exitCode, 2) << label.toStdString();
            EXPECT_TRUE(outcome.err.startsWith(
                QStringLiteral("%1: unknown argument '%2'\n%3").arg(name, stray, usage).toUtf8()))
                << label.toStdString() << ": " << outcome.err.toStdString();
            EXPECT_TRUE(outcome.out.isEmpty()) << label.toStdString();
        }
    }
}

// True once the process has its own handler for the signal (its SigCgt mask says so).
bool catches(qint64 pid, int number)
{
    // An unreadable status file, as when the process is already gone, counts as "not yet", so the
    // caller's polling goes on until its own time limit.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The mask is hexadecimal, with signal n at bit n - 1. SIGTERM is 15, so a mask of 4000
        // shifted right by 14 leaves 1; SIGHUP is 1 and needs no shift. The 7 skips the "SigCgt:"
        // label.
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (number - 1) & 1U) != 0;
    }
    return false;
}

// The parameter is the signal number. A test calls start() and then endWithTheSignal(), each
// inside ASSERT_NO_FATAL_FAILURE, because a failed ASSERT in a helper returns from that helper
// only and the test would otherwise carry on.
class ProgramSignal : public ::testing::TestWithParam<int>
{
protected:
    // Starts a copy of the program in this test's folder, offscreen, with a runtime folder of
    // its own, and waits until it has taken over the signal.
    void start(const Program& program)
    {
        // The server's settings file is looked for beside the program, at this path plus ".INI",
        // so running a copy keeps it inside the temporary folder.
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
        // Before the handler is in place the signal's default action would kill the process, and
        // the test would fail on timing alone.
        ASSERT_TRUE(QTest::qWaitFor([&] { return catches(process.processId(), GetParam()); }, 10000));
    }
    void endWithTheSignal()
    {
        // QProcess can only send SIGTERM or SIGKILL itself, so the other signals need the system
        // call.
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), GetParam()), 0);
        ASSERT_TRUE(process.waitForFinished(10000));
        // A process killed by the signal's default action is reported as CrashExit, so NormalExit
        // shows that the program ended by itself.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitCode(), 0);
    }

    // Declared before the process so that it is destroyed after it: a child still running is
    // stopped before its folder is deleted.
    QTemporaryDir dir;
    QString copy;
    QProcess process;
};

// The file is absent before the signal and present after it, so ending by signal must have written
// it. The expected start also fixes the CR LF line ends.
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
        // start() makes the "runtime" folder and fails if it exists, so the second client needs an
        // empty folder. Removing the temporary folder leaves its path known, and mkpath() creates
        // it again there.
        process.close();
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        ASSERT_NO_FATAL_FAILURE(start(client));
        ASSERT_NO_FATAL_FAILURE(endWithTheSignal());
    }
}

// Gives readable test name suffixes. A further signal in the list below needs its own branch here,
// or it would also be called SIGHUP and clash with that name.
std::string signalName(const ::testing::TestParamInfo<int>& info)
{
    return info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP), signalName);

} // namespace
