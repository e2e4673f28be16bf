// TIniFile over GetPrivateProfileString and WritePrivateProfileString.
#include "platform/forms/IniFile.h"

#include "platform/forms/ConvertError.h"
#include "platform/profile/ProfileString.h"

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

void TIniFile::WriteString(const QString& section, const QString& ident, const QString& value) const
{
    if (!WritePrivateProfileString(section, ident, value, FileName))
        throw EIniFileException("Unable to write to " + FileName.toLocal8Bit().toStdString());
}

void TIniFile::WriteBool(const QString& section, const QString& ident, bool value) const
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}
