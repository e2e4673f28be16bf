// The profile (INI) format over a file's bytes: the value of one key, and the bytes with one key set.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The whole value of `key` in the first `section` of `content`; nothing when the section
// or the key is missing. Lines end with CR LF, LF or a lone CR. Section and key names are
// compared without regard to case and without their surrounding blanks.
std::optional<QString> ProfileValue(const QByteArray& content, const QString& section, const QString& key);

// `content` with `key` in `section` set to `value`: the key is replaced where it stands,
// added at the end of its section, or the section is added at the end; every other line
// is kept byte for byte. Nothing when a name or the value cannot be written so that it
// reads back: a line break in any of them, an empty name, "=" in the key, "]" in the
// section name, or a key the reader would take for a comment or a section line.
std::optional<QByteArray> ProfileWithValue(const QByteArray& content, const QString& section, const QString& key,
                                           const QString& value);
