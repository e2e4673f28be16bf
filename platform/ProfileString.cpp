// The profile functions over the file's lines, kept as bytes so untouched lines stay exactly as they were.
#include "ProfileString.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>
#include <vector>

namespace {

// One line of the file without its line end, and its line end as found ("\r\n", "\n" or none).
struct Line
{
    QByteArray text;
    QByteArray end;
};

std::vector<Line> readLines(const QString& fileName)
{
    std::vector<Line> lines;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray content = file.readAll();
    qsizetype at = 0;
    while (at < content.size()) {
        const qsizetype newline = content.indexOf('\n', at);
        const qsizetype stop = newline < 0 ? content.size() : newline;
        Line line{content.mid(at, stop - at), newline < 0 ? QByteArray() : QByteArray("\n")};
        if (line.text.endsWith('\r')) {
            line.text.chop(1);
            line.end.prepend('\r');
        }
        lines.push_back(line);
        at = stop + 1;
    }
    return lines;
}

bool sameName(const QByteArray& stored, const QString& wanted)
{
    return QString::fromLocal8Bit(stored.trimmed()).compare(wanted.trimmed(), Qt::CaseInsensitive) == 0;
}

// The section name of a "[name]" line, or nothing for any other line. A byte order mark
// (an editor's, in front of the first line) is no part of the line.
std::optional<QByteArray> sectionName(const QByteArray& text)
{
    QByteArray trimmed = text.trimmed();
    if (trimmed.startsWith("\xEF\xBB\xBF"))
        trimmed = trimmed.mid(3).trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    return close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1);
}

// The key of a "key=value" line; nothing for comments and lines without "=".
std::optional<QByteArray> keyName(const QByteArray& text)
{
    const qsizetype equals = text.indexOf('=');
    if (equals < 0 || text.trimmed().startsWith(';'))
        return std::nullopt;
    return text.left(equals);
}

struct Place
{
    std::optional<std::size_t> section;  // index of the section line
    std::optional<std::size_t> key;      // index of the key's line inside that section
    std::size_t lastEntry = 0;           // last non-blank line of the section
};

Place find(const std::vector<Line>& lines, const QString& section, const QString& key)
{
    Place place;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto name = sectionName(lines[index].text);
        if (place.section) {
            if (name)
                break;
            const auto entry = keyName(lines[index].text);
            if (entry && sameName(*entry, key)) {
                place.key = index;
                return place;
            }
            if (!lines[index].text.trimmed().isEmpty())
                place.lastEntry = index;
        } else if (name && sameName(*name, section)) {
            place.section = index;
            place.lastEntry = index;
        }
    }
    return place;
}

bool hasLineBreak(const QString& text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

// The first `length` characters, without splitting a surrogate pair.
QString leftCharacters(const QString& text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

bool writeLines(const std::vector<Line>& lines, const QString& fileName)
{
    QSaveFile file(fileName);
    // A file that may be written in a folder that may not: no file can be made beside it,
    // so it is written in place.
    const QFileInfo info(fileName);
    file.setDirectWriteFallback(info.exists() && info.isWritable());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const Line& line : lines) {
        if (file.write(line.text) != line.text.size() || file.write(line.end) != line.end.size()) {
            file.cancelWriting();
            break;
        }
    }
    return file.commit();
}

} // namespace

QString GetPrivateProfileString(const QString& section, const QString& key, const QString& defaultValue, int size,
                                const QString& fileName)
{
    const std::vector<Line> lines = readLines(fileName);
    const Place place = find(lines, section, key);
    const qsizetype room = size > 0 ? size - 1 : 0;
    if (!place.key)
        return leftCharacters(defaultValue, room);
    const QByteArray& text = lines[*place.key].text;
    return leftCharacters(QString::fromLocal8Bit(text.mid(text.indexOf('=') + 1)), room);
}

bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                               const QString& fileName)
{
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) || key.contains(u'=') ||
        section.contains(u']') || section.isEmpty() || key.isEmpty())
        return false;
    std::vector<Line> lines = readLines(fileName);
    const Place place = find(lines, section, key);
    const QByteArray crlf("\r\n");
    const Line entry{key.toLocal8Bit() + '=' + value.toLocal8Bit(), crlf};
    if (place.key) {
        lines[*place.key].text = entry.text;
    } else {
        if (place.section) {
            Line& before = lines[place.lastEntry];
            if (before.end.isEmpty())  // the file's last line: the new line must start on a line of its own
                before.end = crlf;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place.lastEntry) + 1, entry);
        } else {
            if (!lines.empty() && lines.back().end.isEmpty())
                lines.back().end = crlf;
            lines.push_back(Line{'[' + section.toLocal8Bit() + ']', crlf});
            lines.push_back(entry);
        }
    }
    return writeLines(lines, fileName);
}
