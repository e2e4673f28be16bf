// The desktop entry format as launchers read it: the Exec value that starts a program, and the program an entry starts.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The Exec value that starts `program` (a full path) with no arguments: quoted when it holds a
// reserved or blank character, with the quoting and general escapes and "%%" for each "%".
// A program whose path holds "%" is started through /usr/bin/env, since some launchers look
// the first argument up on the disk before they turn "%%" into "%". Nothing when the path
// cannot be written in an entry at all: a control character other than tab, line feed and
// carriage return, or a name that is not valid Unicode (a folder name that is not UTF-8).
std::optional<QString> ExecValueFor(const QString& program);

// The program an Exec value starts (its first argument, or the second after env), unquoted
// and unescaped; nothing when the value is malformed.
std::optional<QString> ProgramOfExec(const QString& execValue);

// The program a desktop entry's text starts at login, as launchers read it: the Exec of its
// [Desktop Entry] group; nothing when there is none, when it is malformed, or when the entry
// is disabled (Hidden=true, or X-GNOME-Autostart-enabled=false).
std::optional<QString> ProgramStartedAtLogin(const QByteArray& entryText);
