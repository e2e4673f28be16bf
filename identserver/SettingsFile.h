// SettingsFile: the ident server's settings in section "Ident" of its file: read at the start, saved in one write.
#pragma once

#include "platform/messages/WinTypes.h"

#include <QString>

#include <functional>
#include <vector>

class FileCalls;
struct ProfileKey;

class SettingsFile
{
public:
    // A setting beyond the three of every save: read with its default, and written only once it was set, so that
    // the file of a user who never touched it stays byte for byte as it was. One line each.
    struct Flag
    {
        const char* key;
        bool defaultValue;
    };
    static constexpr Flag RouterPort{"RouterPort", false};                 // "Open port 113 on the router"
    static constexpr Flag OnlyConnectedHosts{"OnlyConnectedHosts", false}; // "Answer only hosts I am connected to"

    // The three settings written at every save, in this order.
    struct Values
    {
        bool active = false;
        QString userId;
        QString system;
    };

    // `calls`: the file calls of the reads and writes (null: the system's).
    explicit SettingsFile(QString fileName, FileCalls* calls = nullptr);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    const QString& fileName() const { return fileName_; }

    // Asks for the logged-on user's name as GetUserNameA does.
    using UserNameCall = std::function<bool(char* buffer, DWORD* size)>;
    // Active (default off), UserID (default: the logged-on user's name, asked with room for 50 bytes, or "user" when
    // it cannot be had) and System (default "UNIX").
    Values read(const UserNameCall& userName) const;
    bool read(const Flag& flag) const;

    // Keeps a flag's new value for the next save.
    void set(const Flag& flag, bool on);

    // A text setting beyond the three (RouterLeftover), read as it stands ("" when absent) and
    // written, like a flag, only once it was set.
    QString readText(const QString& key) const;
    void setText(const QString& key, const QString& value);
    // True while a set flag waits for its save.
    bool pending() const { return !pending_.empty(); }

    // One whole-file write: Active, UserID and System, then each flag set since the last save. Throws
    // EIniFileException ("Unable to write to <file>") when it fails; the flags then wait for the next save.
    void save(const Values& values);

private:
    QString fileName_;
    FileCalls& calls_;
    std::vector<ProfileKey> pending_;
};
