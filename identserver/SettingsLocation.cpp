// Settings file location from the program's path and the user's configuration folder.
#include "identserver/SettingsLocation.h"

#include "platform/profile/FileNameBytes.h"

#include <QCoreApplication>
#include <QDir>

#include <climits>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// The program file as the system names it; empty when it cannot be had.
QByteArray systemProgramPath()
{
    QByteArray path(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), static_cast<size_t>(path.size()));
    // readlink adds no terminator and cuts a long path without an error, so a length that fills
    // the whole buffer may be a cut path and is dropped along with failures.
    return length > 0 && length < path.size() ? path.left(length) : QByteArray();
}

QByteArray passwordDatabaseHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry = {};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null `found` when the user has no entry, so both are tested. The
    // strings of `entry` lie in `buffer`, which is why the folder is copied out before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return {};
    return QByteArray(found->pw_dir);
}

// Whether this process (its effective user) may use the path so.
bool mayAccess(const QByteArray& path, int mode)
{
    return ::faccessat(AT_FDCWD, path.constData(), mode, AT_EACCESS) == 0;
}

} // namespace

QString ChangeFileExt(const QString& path, const QString& extension)
{
    // Without a slash lastIndexOf gives -1, so the name starts at 0. The dot must lie in the name:
    // in "/opt/app.d/server" the dot is at 8 and the name starts at 11, so ".ini" is appended
    // instead of cutting the folder.
    const qsizetype nameStart = path.lastIndexOf(u'/') + 1;
    const qsizetype dot = path.lastIndexOf(u'.');
    return (dot >= nameStart ? path.left(dot) : path) + extension;
}

QString programFileName()
{
    const QString qtPath = QCoreApplication::applicationFilePath();
    if (!qtPath.isEmpty() && !qtPath.contains(QChar::ReplacementCharacter))
        return qtPath;
    const QByteArray systemPath = systemProgramPath();
    return systemPath.isEmpty() ? qtPath : FileNameText(systemPath);
}

QString homeFolder()
{
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return FileNameText(home);
    const QByteArray fromDatabase = passwordDatabaseHome();
    return fromDatabase.isEmpty() ? QDir::rootPath() : FileNameText(fromDatabase);
}

QString userConfigFolder(const QString& programName)
{
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const QString base =
        configHome.startsWith('/') ? FileNameText(configHome) : homeFolder() + QStringLiteral("/.config");
    return base + u'/' + programName;
}

QString settingsFileLocation(const QString& besideProgram, const QString& userFolder)
{
    const QByteArray file = FileNameBytes(besideProgram);
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : file.left(slash);
    if (mayAccess(folder, W_OK | X_OK) || mayAccess(file, W_OK))
        return besideProgram;
    QDir().mkpath(userFolder);
    const QString name = besideProgram.mid(besideProgram.lastIndexOf(u'/') + 1);
    return userFolder + u'/' + name;
}

QString programSettingsFile()
{
    return settingsFileLocation(ChangeFileExt(programFileName(), QStringLiteral(".INI")),
                                userConfigFolder(QStringLiteral("ident-server")));
}
