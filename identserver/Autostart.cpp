// TAutostart: writes, reads and removes the XDG autostart entry.
#include "identserver/Autostart.h"

#include "identserver/SettingsLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>

#include <stdexcept>
#include <utility>

namespace {

const QString entryName = QStringLiteral("ident-server.desktop");
// Characters that make an argument need quotes in an Exec value.
const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

QString textOf(const QString& format, const QString& path)
{
    return format.arg(QDir::toNativeSeparators(path));
}

// The general escapes of a desktop entry's string values.
QString escapeString(const QString& value)
{
    QString escaped;
    for (const QChar c : value) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

QString unescapeString(const QString& value)
{
    QString plain;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            plain += c;
            continue;
        }
        const QChar next = value.at(++i);
        plain += next == u's'   ? QChar(u' ')
                 : next == u'n' ? QChar(u'\n')
                 : next == u't' ? QChar(u'\t')
                 : next == u'r' ? QChar(u'\r')
                                : next;
    }
    return plain;
}

} // namespace

TAutostart::TAutostart(QString program) : program_(std::move(program)) {}

QString TAutostart::EntryFile()
{
    return QDir(UserConfigFolder(QStringLiteral("autostart"))).filePath(entryName);
}

QString TAutostart::ExecValue(const QString& program)
{
    QString argument = program;
    argument.replace(u'%', QStringLiteral("%%")); // a lone % would be a field code
    const bool needsQuotes =
        std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    if (needsQuotes) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        argument = quoted + u'"';
    }
    return escapeString(argument);
}

QString TAutostart::ProgramOf(const QString& execValue)
{
    const QString command = unescapeString(execValue).trimmed();
    QString program;
    if (command.startsWith(u'"')) {
        qsizetype i = 1;
        for (; i < command.size() && command.at(i) != u'"'; ++i) {
            if (command.at(i) == u'\\' && i + 1 < command.size())
                ++i;
            program += command.at(i);
        }
        if (i == command.size())
            return {}; // no closing quote
    } else {
        program = command.section(u' ', 0, 0);
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

bool TAutostart::Enabled() const
{
    QFile file(EntryFile());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream lines(&file);
    bool inEntry = false;
    while (!lines.atEnd()) {
        const QString line = lines.readLine().trimmed();
        if (line.startsWith(u'['))
            inEntry = line == QStringLiteral("[Desktop Entry]");
        else if (inEntry && line.startsWith(QStringLiteral("Exec=")))
            return ProgramOf(line.mid(5)) == program_;
    }
    return false;
}

void TAutostart::SetEnabled(bool on) const
{
    const QString path = EntryFile();
    if (!on) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw std::runtime_error(textOf(QStringLiteral("Unable to remove %1"), path).toLocal8Bit().toStdString());
        return;
    }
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
            .arg(ExecValue(program_))
            .toUtf8();
    // Both the flush and the commit must succeed: a full disk shows only at one of them.
    const bool written =
        file.open(QIODevice::WriteOnly) && file.write(entry) == entry.size() && file.flush() && file.commit();
    if (!written)
        throw std::runtime_error(textOf(QStringLiteral("Unable to write to %1"), path).toLocal8Bit().toStdString());
}
