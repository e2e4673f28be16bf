// A second start of the ident server finds the running one through its runtime folder, however long that folder's
// path, and says so.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

// Starts the server twice with the same 150-character runtime folder and expects one instance to
// remain. The second start must exit with code 0 and name the first one's process ID, while the
// first keeps running and removes its socket when terminated.
TEST(SecondStart, ARuntimeFolderPathOf150CharactersStillGivesOneInstanceThatAnswersAndTheSecondSaysSo)
{
    const QTemporaryDir dir;
    const QString start = dir.path() + QStringLiteral("/runtime-");
    // Pads to exactly 150 characters: a start of 22 gets 128 times "r". That is more than the 108
    // bytes a Unix socket address holds on Linux.
    const QString runtime = start + QString(150 - start.size(), QLatin1Char('r'));
    ASSERT_TRUE(QDir().mkdir(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(QStringLiteral(IDENT_SERVER_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    const QString socket = QDir(runtime).filePath(QStringLiteral("ident-server.socket"));
    // The second start must not come before the socket exists, or it would find no running
    // instance.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000)) << "the first start listens";

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(IDENT_SERVER_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(15000));
    // 0: the running one answered that it comes forward; 1 would be "does not answer".
    const QByteArray said = second.readAllStandardError();
    EXPECT_EQ(second.exitCode(), 0) << said.toStdString();
    EXPECT_EQ(said.toStdString(), "ident-server: already running (pid " + std::to_string(first.processId()) +
                                      "); its window was brought back\n");
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_FALSE(QFile::exists(socket));
}

} // namespace
