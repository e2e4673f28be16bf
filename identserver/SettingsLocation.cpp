// Settings file location from the program's path and the user's configuration folder.
#include "identserver/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString ChangeFileExt(const QString& path, const QString& extension)
{
    const qsizetype nameStart = path.lastIndexOf(u'/') + 1;
    const qsizetype dot = path.lastIndexOf(u'.');
    return (dot >= nameStart ? path.left(dot) : path) + extension;
}

QString ProgramFileName()
{
    return QCoreApplication::applicationFilePath();
}

QString UserConfigFolder(const QString& programName)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + programName;
}

QString SettingsFileLocation(const QString& besideProgram, const QString& userFolder)
{
    const QFileInfo file(besideProgram);
    const QFileInfo folder(file.absolutePath());
    if ((folder.isDir() && folder.isWritable()) || (file.exists() && file.isWritable()))
        return besideProgram;
    QDir().mkpath(userFolder);
    return QDir(userFolder).filePath(file.fileName());
}
