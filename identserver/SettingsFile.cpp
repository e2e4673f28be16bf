// SettingsFile: the keys read through TIniFile, the saves through one multi-key profile write.
#include "identserver/SettingsFile.h"

#include "platform/forms/IniFile.h"
#include "platform/profile/PosixFileCalls.h"
#include "platform/profile/ProfileString.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Reads go to the file, while changes gather in a pending list that save() writes together with
// the three standing values. The reads do not look at that list, so a value just set is not read
// back until a save has succeeded. Flags are stored as text through setText(), so both kinds share
// one list with one entry per key.
const QString section = QStringLiteral("Ident");

QString loggedOnUserName(const SettingsFile::UserNameCall& userName)
{
    // Zero-filled, so a name shorter than the buffer is terminated even if the call writes no
    // null.
    std::array<char, 50> name{};
    DWORD size = name.size();
    if (!userName(name.data(), &size))
        return QStringLiteral("user");
    return QString::fromLocal8Bit(name.data());
}

QString boolText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

SettingsFile::SettingsFile(QString fileName, FileCalls* calls)
    : fileName_(std::move(fileName)), calls_(calls != nullptr ? *calls : systemFileCalls())
{
}

SettingsFile::~SettingsFile() = default;

SettingsFile::Values SettingsFile::read(const UserNameCall& userName) const
{
    const TIniFile settings(fileName_);
    const bool active = settings.ReadBool(section, QStringLiteral("Active"), false);
    // The default is an argument, so the user name is asked for even when the file holds a UserID.
    return Values{active, settings.ReadString(section, QStringLiteral("UserID"), loggedOnUserName(userName)),
                  settings.ReadString(section, QStringLiteral("System"), QStringLiteral("UNIX"))};
}

bool SettingsFile::read(const Flag& flag) const
{
    return TIniFile(fileName_).ReadBool(section, QString::fromLatin1(flag.key), flag.defaultValue);
}

void SettingsFile::set(const Flag& flag, bool on)
{
    setText(QString::fromLatin1(flag.key), boolText(on));
}

QString SettingsFile::readText(const QString& key) const
{
    return TIniFile(fileName_).ReadString(section, key, QString());
}

void SettingsFile::setText(const QString& key, const QString& value)
{
    const auto same =
        std::find_if(pending_.begin(), pending_.end(), [&](const ProfileKey& entry) { return entry.key == key; });
    // Setting a key again replaces its waiting value: on, then off before a save writes only "0".
    if (same != pending_.end())
        same->value = value;
    else
        pending_.push_back(ProfileKey{section, key, value});
}

void SettingsFile::save(const Values& values)
{
    std::vector<ProfileKey> keys{{section, QStringLiteral("Active"), boolText(values.active)},
                                 {section, QStringLiteral("UserID"), values.userId},
                                 {section, QStringLiteral("System"), values.system}};
    // Copied rather than moved, since a failed write must leave the pending entries whole for the
    // next save.
    keys.insert(keys.end(), pending_.begin(), pending_.end());
    if (!WriteProfileKeys(keys, fileName_, calls_))
        throw EIniFileException("Unable to write to " + fileName_.toLocal8Bit().toStdString());
    pending_.clear();
}
