// The profile functions: the profile text of the file's bytes, written back whole and safely.
#include "platform/profile/ProfileString.h"

#include "platform/profile/PosixFileCalls.h"
#include "platform/profile/ProfileText.h"
#include "platform/profile/TextFileRead.h"
#include "platform/profile/TextFileWrite.h"

#include <optional>

namespace {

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
    const std::optional<QByteArray> content = ReadTextFile(fileName, ProfileFileLimit, systemFileCalls());
    const std::optional<QString> value = content ? ProfileValue(*content, section, key) : std::nullopt;
    return leftCharacters(value.value_or(defaultValue), size > 0 ? size - 1 : 0);
}

bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                               const QString& fileName)
{
    return WriteProfileKeys({ProfileKey{section, key, value}}, fileName);
}

bool WriteProfileKeys(const std::vector<ProfileKey>& keys, const QString& fileName)
{
    return WriteProfileKeys(keys, fileName, systemFileCalls());
}

bool WriteProfileKeys(const std::vector<ProfileKey>& keys, const QString& fileName, FileCalls& calls)
{
    // A file that cannot be read is not written either: its other lines would be lost.
    std::optional<QByteArray> content = ReadTextFile(fileName, ProfileFileLimit, calls);
    for (const ProfileKey& entry : keys) {
        if (content)
            content = ProfileWithValue(*content, entry.section, entry.key, entry.value);
    }
    return content && WriteTextFile(fileName, *content, calls);
}
