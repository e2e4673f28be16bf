// TIniFile: the INI-file object, reading and writing keys through the profile functions.
#pragma once

#include <QString>

#include <stdexcept>

// A failed write: "Unable to write to <file>".
class EIniFileException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An integer as a profile value holds it: "0x" or "0X" in front of a longer text reads as
// "$" (hexadecimal); then leading blanks, an optional sign and decimal digits, or "$" and
// hexadecimal digits. Returns `defaultValue` when the text is no such number.
int IniInteger(const QString& text, int defaultValue);

class TIniFile
{
public:
    explicit TIniFile(QString fileName) : FileName(std::move(fileName)) {}

    const QString FileName;

    // The whole value; `defaultValue` when the key is missing.
    QString ReadString(const QString& section, const QString& ident, const QString& defaultValue) const;
    // IniInteger of the value; `defaultValue` when missing or no number.
    int ReadInteger(const QString& section, const QString& ident, int defaultValue) const;
    // Non-zero integer: true; `defaultValue` when missing or no number.
    bool ReadBool(const QString& section, const QString& ident, bool defaultValue) const;

    // Throw EIniFileException "Unable to write to <FileName>" when the write fails.
    void WriteString(const QString& section, const QString& ident, const QString& value) const;
    void WriteBool(const QString& section, const QString& ident, bool value) const;
};
