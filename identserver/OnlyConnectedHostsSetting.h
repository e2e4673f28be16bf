// OnlyConnectedHostsSetting: "Answer only hosts I am connected to": the setting, the responder's rule and the menu's
// item kept as one.
#pragma once

#include <QObject>

#include <functional>

class IdentResponder;
class SettingsFile;
class TTrayMenu;

class OnlyConnectedHostsSetting : public QObject
{
public:
    // `changed` runs when the user changed the setting (its write waits for the next save). The menu asks, the
    // first time it opens, whether the kernel tells which hosts are connected.
    OnlyConnectedHostsSetting(IdentResponder& responder, SettingsFile& settings, TTrayMenu& menu,
                              std::function<void()> changed, QObject* parent);

    // Takes the stored value (OnlyConnectedHosts, off when absent).
    void readStored();
    // With it on, the responder answers USERID only to a host this user holds an established connection to, NO-USER
    // to any other.
    bool on() const;
    // The user's choice: kept for the next save.
    void setOn(bool on);

private:
    IdentResponder& responder_;
    SettingsFile& settings_;
    TTrayMenu& menu_;
    std::function<void()> changed_;
};
