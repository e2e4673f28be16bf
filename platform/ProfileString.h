// The profile functions: read or write one key of one section of an INI file.
#pragma once

#include <QString>

// The value of `key` in `section` of the file, at most size - 1 characters of it (the
// caller's buffer of `size` with its NUL); `defaultValue` when the file, the section or
// the key is missing. Section and key names are compared without regard to case.
QString GetPrivateProfileString(const QString& section, const QString& key, const QString& defaultValue,
                                int size, const QString& fileName);

// Sets `key` in `section` of the file to `value`: the key is replaced where it stands,
// added at the end of its section, or a missing section (or file) is created; every other
// line is kept byte for byte. The file is replaced atomically (written beside it, then
// renamed over it). Returns false when the file cannot be written or a name or value
// holds a line break; the file is then unchanged.
bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                               const QString& fileName);
