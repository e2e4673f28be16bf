// The profile format over the file's lines, kept as bytes so untouched lines stay exactly as they were.
#include "platform/profile/ProfileText.h"

#include <QStringDecoder>

#include <vector>

namespace {

// One line of the file without its line end, and its line end as found: "\r\n", "\n", a
// lone "\r" (an old Mac line end, or what a foreign writer left), or none at the very end.
struct Line
{
    QByteArray text;
    QByteArray end;
};

std::vector<Line> splitLines(const QByteArray& content)
{
    std::vector<Line> lines;
    qsizetype at = 0;
    while (at < content.size()) {
        qsizetype stop = at;
        while (stop < content.size() && content[stop] != '\n' && content[stop] != '\r')
            ++stop;
        const qsizetype endLength = content.mid(stop, 2) == "\r\n" ? 2 : (stop < content.size() ? 1 : 0);
        lines.push_back(Line{content.mid(at, stop - at), content.mid(stop, endLength)});
        at = stop + endLength;
    }
    return lines;
}

QByteArray joinLines(const std::vector<Line>& lines)
{
    QByteArray content;
    for (const Line& line : lines)
        content.append(line.text).append(line.end);
    return content;
}

// Text of the file in the locale's encoding. A byte order mark at its start is a character
// of the name or value, as it was when written, not a mark to drop.
QString decoded(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::ConvertInitialBom);
    return decoder(bytes);
}

// Blanks are trimmed after decoding, so that both sides lose the same ones (also the
// Unicode blanks of a name, such as a no-break space).
bool sameName(const QByteArray& stored, const QString& wanted)
{
    return decoded(stored).trimmed().compare(wanted.trimmed(), Qt::CaseInsensitive) == 0;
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
    std::optional<std::size_t> section; // index of the section line
    std::optional<std::size_t> key;     // index of the key's line inside that section
    std::size_t lastEntry = 0;          // last non-blank line of the section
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

// A written "key=value" line that the reader takes for a key line, not for a comment
// (";key") or a section ("[key", also behind a byte order mark).
bool readsAsKey(const QByteArray& text)
{
    return !sectionName(text) && keyName(text);
}

bool hasLineBreak(const QString& text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

// Ends the line at `index` so that a line can follow it. The file's last line gets CR LF
// when it has no end or a lone CR, so that other programs too see the next line as one of
// its own; every other line keeps its end.
void endLine(std::vector<Line>& lines, std::size_t index)
{
    Line& line = lines[index];
    if (line.end.isEmpty() || (index + 1 == lines.size() && line.end == "\r"))
        line.end = "\r\n";
}

} // namespace

std::optional<QString> ProfileValue(const QByteArray& content, const QString& section, const QString& key)
{
    const std::vector<Line> lines = splitLines(content);
    const Place place = find(lines, section, key);
    if (!place.key)
        return std::nullopt;
    const QByteArray& text = lines[*place.key].text;
    return decoded(text.mid(text.indexOf('=') + 1));
}

std::optional<QByteArray> ProfileWithValue(const QByteArray& content, const QString& section, const QString& key,
                                           const QString& value)
{
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) || key.contains(u'=') ||
        section.contains(u']') || section.isEmpty() || key.isEmpty())
        return std::nullopt;
    const QByteArray crlf("\r\n");
    const Line entry{key.toLocal8Bit() + '=' + value.toLocal8Bit(), crlf};
    if (!readsAsKey(entry.text))
        return std::nullopt;
    std::vector<Line> lines = splitLines(content);
    const Place place = find(lines, section, key);
    if (place.key) {
        lines[*place.key].text = entry.text;
    } else if (place.section) {
        endLine(lines, place.lastEntry);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place.lastEntry) + 1, entry);
    } else {
        if (!lines.empty())
            endLine(lines, lines.size() - 1);
        lines.push_back(Line{'[' + section.toLocal8Bit() + ']', crlf});
        lines.push_back(entry);
    }
    return joinLines(lines);
}
