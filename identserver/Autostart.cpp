// TAutostart: writes, reads and removes the XDG autostart entry.
#include "identserver/Autostart.h"

#include "identserver/SettingsLocation.h"
#include "platform/desktop/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>
#include <stdexcept>
#include <utility>

namespace {

const QString entryName = QStringLiteral("ident-server.desktop");
// Far above any entry: a larger file is no entry of this program's.
constexpr qint64 entryLimit = 1024 * 1024;

std::string textOf(const QString& format, const QString& path)
{
    return format.arg(QDir::toNativeSeparators(path)).toLocal8Bit().toStdString();
}

} // namespace

TAutostart::TAutostart(QString program) : program_(std::move(program)) {}

QString TAutostart::entryFile()
{
    return QDir(userConfigFolder(QStringLiteral("autostart"))).filePath(entryName);
}

QString TAutostart::execValue(const QString& program)
{
    return ExecValueFor(program).value_or(QString());
}

QString TAutostart::programOf(const QString& execValue)
{
    return ProgramOfExec(execValue).value_or(QString());
}

bool TAutostart::enabled() const
{
    // Only a regular file is read: a FIFO there must not hold the menu.
    const QFileInfo info(entryFile());
    QFile file(entryFile());
    if (!info.isFile() || info.size() > entryLimit || !file.open(QIODevice::ReadOnly))
        return false;
    return ProgramStartedAtLogin(file.read(entryLimit)) == program_;
}

void TAutostart::setEnabled(bool on) const
{
    const QString path = entryFile();
    if (!on) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw std::runtime_error(textOf(QStringLiteral("Unable to remove %1"), path));
        return;
    }
    const std::optional<QString> exec = ExecValueFor(program_);
    if (!exec)
        throw std::runtime_error(textOf(QStringLiteral("Start at login cannot name %1"), program_));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const QByteArray entry =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Ident Server\n"
                       "Comment=Answer Ident (RFC 1413) queries on port 113, from the system tray\n"
                       "Exec=%1\n"
                       "Icon=ident-server\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n")
            .arg(*exec)
            .toUtf8();
    // Both the flush and the commit must succeed: a full disk shows only at one of them.
    const bool written =
        file.open(QIODevice::WriteOnly) && file.write(entry) == entry.size() && file.flush() && file.commit();
    if (!written)
        throw std::runtime_error(textOf(QStringLiteral("Unable to write to %1"), path));
}
