// The profile functions: the profile text of the file's bytes, written back whole and safely.
#include "platform/profile/ProfileString.h"

#include "platform/profile/ProfileText.h"
#include "platform/profile/TextFileWrite.h"

#include <QFile>

#include <optional>

namespace {

// The file's bytes; empty when it does not exist, nothing when it exists but cannot be read.
std::optional<QByteArray> fileContent(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return file.exists() ? std::nullopt : std::optional<QByteArray>(QByteArray());
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return content;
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

} // namespace

QString GetPrivateProfileString(const QString& section, const QString& key, const QString& defaultValue, int size,
                                const QString& fileName)
{
    const std::optional<QByteArray> content = fileContent(fileName);
    const std::optional<QString> value = content ? ProfileValue(*content, section, key) : std::nullopt;
    return leftCharacters(value.value_or(defaultValue), size > 0 ? size - 1 : 0);
}

bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                               const QString& fileName)
{
    // A file that cannot be read is not written either: its other lines would be lost.
    const std::optional<QByteArray> content = fileContent(fileName);
    if (!content)
        return false;
    const std::optional<QByteArray> written = ProfileWithValue(*content, section, key, value);
    return written && WriteTextFile(fileName, *written);
}
