// RouterPortSetting: "Open port 113 on the router": the setting (RouterPort) and the record of what a router may
// still hold (RouterLeftover) in the settings file, and the mapper that asks while it is on and the server serves.
#pragma once

#include "identserver/router/RouterPortMapper.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class SettingsFile;

class RouterPortSetting : public QObject
{
public:
    // The router maps outside 113 to `listenPort`, the component's Port text (113 when that is no port number).
    // The setting and the leftover record are kept in `settings`, written with its next save.
    RouterPortSetting(const std::string& listenPort, const RouterPortMapper::ProtocolMaker& protocols,
                      const RouterPortMapper::Environment& environment, SettingsFile& settings, QObject* parent);

    // What the router did changed: written to the session's log, then raised.
    std::function<void()> OnStatusChanged;
    // What may be left on a router if the program ended now changed (leftover()).
    std::function<void()> OnLeftoverChanged;

    // Takes the stored setting, and gives back what an earlier run may have left on a router (its RouterLeftover
    // record) before anything is asked.
    void readStored();
    // Keeps the RouterLeftover record for the next save when it changed; whether it did. Once there, the key stays,
    // empty when nothing may be left mapped.
    bool keepLeftover();

    bool on() const { return on_; }
    // The user's choice: kept for the next save.
    void choose(bool on);
    // The router is asked while the setting is on and the server serves; otherwise the port is given back.
    void follow(bool serving);
    // Gives the router's port back and stops asking, waiting at most a second (the session's end).
    void release();
    // What the router did, a line per address family that has a state.
    QStringList statusLines() const;

private:
    // The RouterLeftover value for now: empty when nothing may be left mapped.
    QString leftover() const;

    RouterPortMapper* mapper_ = nullptr;
    SettingsFile& settings_;
    bool on_ = false;
    QString storedLeftover_; // the RouterLeftover value as the file has it
};
