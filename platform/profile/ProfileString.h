// The profile functions: read or write one key of one section of an INI file.
#pragma once

#include <QString>

#include <vector>

class FileCalls;

// The largest file read as a profile, far above any real one; a larger file (or one that
// would not stop growing) counts as unreadable.
inline constexpr qsizetype ProfileFileLimit = 16 * 1024 * 1024;

// The value of `key` in `section` of the file, at most size - 1 characters of it (the
// caller's buffer of `size` with its NUL); `defaultValue` when the file, the section or
// the key is missing. Section and key names are compared without regard to case. Only a
// regular file is read (a FIFO or a device is never waited on) and only up to ProfileFileLimit;
// anything else there counts as unreadable: the default is read and a write fails.
QString GetPrivateProfileString(const QString& section, const QString& key, const QString& defaultValue, int size,
                                const QString& fileName);

// Sets `key` in `section` of the file to `value`: the key is replaced where it stands,
// added at the end of its section, or a missing section (or file) is created; every other
// line is kept byte for byte. The whole new content reaches the disk before the call
// returns true (WriteTextFile: written beside the file and renamed over it, or in place
// in a folder that may not be written). Returns false when the file cannot be read or
// written, the disk is full, or a name or value cannot be written (ProfileWithValue);
// the file then keeps its old content.
bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                               const QString& fileName);

// Below the Win32 shapes: several keys set in one read-modify-write of the file.

// One key of one section, with the value it is set to.
struct ProfileKey
{
    QString section;
    QString key;
    QString value;
};

// Sets each key in turn as WritePrivateProfileString does, with one read of the file and one whole-file write of the
// result: every key reaches the disk together, or none does. False, the file keeping its old content, when the file
// cannot be read or written or any one key cannot be written (ProfileWithValue). An empty list rewrites the file as
// it is (or makes it empty).
bool WriteProfileKeys(const std::vector<ProfileKey>& keys, const QString& fileName);
// The same through `calls` (tests count or fail them).
bool WriteProfileKeys(const std::vector<ProfileKey>& keys, const QString& fileName, FileCalls& calls);
