// TIniFile over GetPrivateProfileString and WritePrivateProfileString.
#include "platform/forms/IniFile.h"

#include "platform/forms/ConvertError.h"
#include "platform/profile/ProfileString.h"

#include <cerrno>
#include <cstring>

namespace {

// Room for any value with its NUL: no value is longer than the largest file read, so a
// value of any length is read back whole.
constexpr int valueBufferSize = ProfileFileLimit + 1;

} // namespace

int IniInteger(const QString& text, int defaultValue)
{
    QString number = text;
    if (number.size() > 2 && (number.startsWith(u"0x") || number.startsWith(u"0X")))
        number.replace(0, 2, u'$');
    try {
        return StrToInt(number.toStdString());
    } catch (const EConvertError&) {
        return defaultValue;
    }
}

QString TIniFile::ReadString(const QString& section, const QString& ident, const QString& defaultValue) const
{
    return GetPrivateProfileString(section, ident, defaultValue, valueBufferSize, FileName);
}

int TIniFile::ReadInteger(const QString& section, const QString& ident, int defaultValue) const
{
    return IniInteger(ReadString(section, ident, QString()), defaultValue);
}

bool TIniFile::ReadBool(const QString& section, const QString& ident, bool defaultValue) const
{
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

EIniFileException EIniFileException::WriteFailure(const QString& fileName, int error)
{
    std::string text = "Unable to write to " + fileName.toLocal8Bit().toStdString();
    if (error != 0)
        text += std::string(": ") + std::strerror(error);
    return EIniFileException(text);
}

void TIniFile::WriteString(const QString& section, const QString& ident, const QString& value) const
{
    // The reason is the failing call's: set by it, and by nothing that succeeds after it.
    errno = 0;
    if (!WritePrivateProfileString(section, ident, value, FileName))
        throw EIniFileException::WriteFailure(FileName, errno);
}

void TIniFile::WriteBool(const QString& section, const QString& ident, bool value) const
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}
