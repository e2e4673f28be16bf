// One running instance per user: a second claim finds the first and brings it forward, whatever the runtime folder.
#include "platform/program/SingleInstance.h"

#include "tests/support/QStringPrinter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <unistd.h>

namespace {

// XDG_RUNTIME_DIR set to `value` while alive, then as it was.
class RuntimeVariable
{
public:
    explicit RuntimeVariable(const QByteArray& value)
        : had_(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")), saved_(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", value);
    }
    ~RuntimeVariable()
    {
        if (had_)
            qputenv("XDG_RUNTIME_DIR", saved_);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    RuntimeVariable(const RuntimeVariable&) = delete;
    RuntimeVariable& operator=(const RuntimeVariable&) = delete;

private:
    bool had_;
    QByteArray saved_;
};

// A name of this process's own, so that parallel tests never meet in a shared folder.
QString instanceName()
{
    return QStringLiteral("single-instance-test-%1").arg(::getpid());
}

// A second copy's claim, made on another thread: its waits block, while this one's event loop
// lets the first copy answer.
SingleInstance::Claim claimFromSecondCopy()
{
    std::optional<SingleInstance::Claim> claim;
    std::atomic<bool> done = false;
    std::thread second([&] {
        SingleInstance copy(instanceName());
        claim = copy.claimInstance();
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 15000));
    second.join();
    return claim.value_or(SingleInstance::Claim::NotAnswering);
}

// A runtime folder whose path is `length` characters long, owned by the user alone.
QString folderOfLength(const QTemporaryDir& base, int length)
{
    const QString start = base.path() + QStringLiteral("/r");
    const QString path = start + QString(std::max<qsizetype>(0, length - start.size()), QLatin1Char('x'));
    EXPECT_TRUE(QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    return path;
}

// The first copy claims, a second start finds it and it comes forward; the socket lives in the folder itself.
void expectOneInstanceThatAnswers(const QString& folder)
{
    SingleInstance first(instanceName());
    ASSERT_EQ(first.claimInstance(), SingleInstance::Claim::Claimed);
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(instanceName() + QStringLiteral(".socket"))).exists())
        << first.socketPath().toStdString();
    int activations = 0;
    first.setOnActivate([&activations] { ++activations; });

    EXPECT_EQ(claimFromSecondCopy(), SingleInstance::Claim::Running);
    EXPECT_EQ(activations, 1);
}

TEST(SingleInstance, ASecondStartBringsTheFirstForwardWhateverTheFolderPathsLength)
{
    // 150 characters: far past the 107 bytes a socket address holds.
    for (const int length : {40, 150}) {
        SCOPED_TRACE(length);
        const QTemporaryDir base;
        const QString folder = folderOfLength(base, length);
        ASSERT_EQ(folder.size(), length);
        const RuntimeVariable variable(QFile::encodeName(folder));
        expectOneInstanceThatAnswers(folder);
        EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty())
            << "the lock and the socket go with the instance";
    }
}

TEST(SingleInstance, ARelativeRuntimeFolderIsIgnored)
{
    const QTemporaryDir startedIn;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(startedIn.path()));
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    {
        const RuntimeVariable variable("runtime");
        SingleInstance first(instanceName());
        ASSERT_EQ(first.claimInstance(), SingleInstance::Claim::Claimed);
        EXPECT_TRUE(QDir::isAbsolutePath(first.socketPath())) << first.socketPath().toStdString();
        EXPECT_TRUE(QDir(QStringLiteral("runtime")).isEmpty()) << "nothing goes under the current folder";
        first.setOnActivate([] {});
        EXPECT_EQ(claimFromSecondCopy(), SingleInstance::Claim::Running);
    }
    ASSERT_TRUE(QDir::setCurrent(before));
}

} // namespace
