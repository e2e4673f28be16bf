// The settings file's name and place: beside the program when it may be written there, else the user's folder.
#include "identserver/SettingsLocation.h"

#include "tests/support/QStringPrinter.h"
#include "tests/support/UnprivilegedScope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks how the settings file gets its name and which of two folders it goes in. ChangeFileExt
// turns the program's path into the .INI path, and SettingsFileLocation keeps that path if it can
// be written, or else moves to the user's folder. The second test changes modes and ownership step
// by step on one temporary tree, so its steps depend on their order.
TEST(SettingsLocation, IniNameFromTheProgramPath)
{
    // Just a dot in the file name counts, and the last one at that: a.b.c becomes a.b.INI, while
    // the dot in tools.d is left alone. A name without one gets the extension appended.
    const struct
    {
        const char* program;
        const char* settings;
    } cases[] = {
        {"/usr/bin/ident-server", "/usr/bin/ident-server.INI"},
        {"/opt/tools.d/ident-server", "/opt/tools.d/ident-server.INI"},
        {"/x/IDENT.EXE", "/x/IDENT.INI"},
        {"/x/a.b.c", "/x/a.b.INI"},
        {"ident-server", "ident-server.INI"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChangeFileExt(QString::fromLatin1(c.program), QStringLiteral(".INI")),
                  QString::fromLatin1(c.settings));
}

TEST(SettingsLocation, BesideTheProgramOnlyWhenItCanBeWrittenThere)
{
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("bin"));
    const QString user = root.filePath(QStringLiteral("home/.config/ident-server"));
    ASSERT_TRUE(QDir().mkpath(program));
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString beside = program + QStringLiteral("/ident-server.INI");
    const QString inUserFolder = user + QStringLiteral("/ident-server.INI");

    EXPECT_EQ(settingsFileLocation(beside, user), beside); // writable folder
    EXPECT_FALSE(QFileInfo::exists(user));

    // The user folder must be makeable by "nobody" too.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0555), 0);
    {
        UnprivilegedScope scope;
        ASSERT_TRUE(scope.permissionsApply());
        EXPECT_EQ(settingsFileLocation(beside, user), inUserFolder); // read-only folder, no file
    }
    EXPECT_TRUE(QFileInfo(user).isDir());

    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0755), 0);
    QFile file(beside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0555), 0);
    {
        UnprivilegedScope scope;
        EXPECT_EQ(settingsFileLocation(beside, user), inUserFolder); // read-only file
    }
    ASSERT_EQ(::chown(QFile::encodeName(beside).constData(), UnprivilegedScope::nobody, UnprivilegedScope::nobody), 0);
    {
        UnprivilegedScope scope;
        EXPECT_EQ(settingsFileLocation(beside, user), beside); // writable file in a read-only folder
    }
    ::chmod(QFile::encodeName(program).constData(), 0755);
}

} // namespace
