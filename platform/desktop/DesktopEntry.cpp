// Desktop entries: Exec quoting and escapes both ways, and the keys that disable an autostart entry.
#include "platform/desktop/DesktopEntry.h"

#include <QStringList>

#include <algorithm>

namespace {

// Turns a program path into the Exec value of a desktop entry, reads the path back, and decides
// from an entry's text which program it starts at login, if any. Writing applies three layers in
// order: each % is doubled, the argument is quoted where needed, then the string escapes go over
// the whole. Reading undoes them in reverse, so a change to one layer needs its counterpart
// changed too.
const QString envProgram = QStringLiteral("/usr/bin/env");
// Characters that make an argument need quotes in an Exec value (beside every blank).
const QString reserved = QStringLiteral("\"'\\><~|&;$*?#()`");

bool needsQuotes(QChar c)
{
    return c.isSpace() || reserved.contains(c);
}

// Whether a string value can hold the character: no control character but those the general escapes write.
bool writable(QChar c)
{
    const char16_t code = c.unicode();
    const bool control = code < 0x20 || code == 0x7F;
    return !control || c == u'\t' || c == u'\n' || c == u'\r';
}

// Fails on a surrogate without its partner: it has no UTF-8 form, so the path could not be stored
// in an entry unchanged.
bool validUnicode(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return false;
    }
    return true;
}

// The general escapes of a string value.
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
        // Falling through to the character itself turns a doubled backslash into one and drops the
        // backslash of an unknown escape.
        plain += next == u's'   ? QChar(u' ')
                 : next == u'n' ? QChar(u'\n')
                 : next == u't' ? QChar(u'\t')
                 : next == u'r' ? QChar(u'\r')
                                : next;
    }
    return plain;
}

QString quoted(const QString& argument)
{
    QString text = QStringLiteral("\"");
    for (const QChar c : argument) {
        // These four keep a special meaning inside double quotes; for the other reserved
        // characters the quotes alone are enough.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            text += u'\\';
        text += c;
    }
    return text + u'"';
}

// The arguments of a command line (after the general escapes): separated by spaces, each
// whole or quoted in whole; nothing when a quote is not closed.
std::optional<QStringList> argumentsOf(const QString& command)
{
    QStringList arguments;
    qsizetype i = 0;
    while (i < command.size()) {
        if (command.at(i) == u' ') {
            ++i;
            continue;
        }
        QString argument;
        if (command.at(i) == u'"') {
            for (++i; i < command.size() && command.at(i) != u'"'; ++i) {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the argument.
                if (command.at(i) == u'\\' && i + 1 < command.size())
                    ++i;
                argument += command.at(i);
            }
            if (i == command.size())
                return std::nullopt;
            ++i;
        } else {
            // A quote that is not the first character of an argument is kept as plain text.
            for (; i < command.size() && command.at(i) != u' '; ++i)
                argument += command.at(i);
        }
        arguments += argument;
    }
    return arguments;
}

// Blanks and tabs around a key or before a value, as the format ignores them (no other spaces).
QString trimBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text.at(start) == u' ' || text.at(start) == u'\t'))
        ++start;
    while (end > start && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(start, end - start);
}

QString leadingBlanksRemoved(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && (text.at(start) == u' ' || text.at(start) == u'\t'))
        ++start;
    return text.mid(start);
}

} // namespace

// For /opt/a$b the quoting gives "/opt/a\$b" and the string escapes then double the backslash, so
// the stored value is "/opt/a\\$b"; without that doubling the reader's first pass would already
// consume it.
std::optional<QString> ExecValueFor(const QString& program)
{
    if (program.isEmpty() || !validUnicode(program) || !std::all_of(program.begin(), program.end(), writable))
        return std::nullopt;
    QString argument = program;
    argument.replace(u'%', QStringLiteral("%%")); // a lone % would be a field code
    if (std::any_of(argument.begin(), argument.end(), needsQuotes))
        argument = quoted(argument);
    // Tests the original path. With env in front as a word of its own, /opt/50% becomes
    // /usr/bin/env /opt/50%%, and ProgramOfExec skips that word again.
    if (program.contains(u'%'))
        argument = envProgram + u' ' + argument;
    return escapeString(argument);
}

std::optional<QString> ProgramOfExec(const QString& execValue)
{
    const std::optional<QStringList> arguments = argumentsOf(unescapeString(execValue));
    if (!arguments || arguments->isEmpty())
        return std::nullopt;
    // The size check leaves a lone env as the program itself; arguments after the program are
    // ignored.
    const bool throughEnv = arguments->size() > 1 && (arguments->at(0) == envProgram || arguments->at(0) == u"env");
    QString program = arguments->at(throughEnv ? 1 : 0);
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

std::optional<QString> ProgramStartedAtLogin(const QByteArray& entryText)
{
    std::optional<QString> program;
    bool inEntry = false;
    bool disabled = false;
    for (const QByteArray& rawLine : entryText.split('\n')) {
        const QString line = QString::fromUtf8(rawLine.endsWith('\r') ? rawLine.chopped(1) : rawLine);
        const QString trimmed = trimBlanks(line);
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.startsWith(u'[')) {
            // Keys count in this group alone, so an Exec that belongs to another group is skipped.
            inEntry = trimmed == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inEntry || equals < 0)
            continue;
        const QString key = trimBlanks(line.left(equals));
        const QString value = leadingBlanksRemoved(line.mid(equals + 1));
        // The first Exec wins even when it cannot be parsed: it is then stored as an empty string,
        // which blocks later ones and makes the final check return nothing.
        if (key == QStringLiteral("Exec") && !program)
            program = ProgramOfExec(value).value_or(QString());
        else if (key == QStringLiteral("Hidden"))
            disabled = disabled || trimBlanks(value) == QStringLiteral("true");
        else if (key == QStringLiteral("X-GNOME-Autostart-enabled"))
            disabled = disabled || trimBlanks(value) == QStringLiteral("false");
    }
    // Either disabling key counts wherever it stands in the group, before or after Exec, and a
    // later line cannot undo it, so the verdict waits until the whole text is read.
    if (disabled || !program || program->isEmpty())
        return std::nullopt;
    return program;
}
