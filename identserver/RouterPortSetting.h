// RouterPortSetting: "Open port 113 on the router": the setting, and the mapper that asks while it is on and the
// server serves.
#pragma once

#include "identserver/router/RouterPortMapper.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <string>

class RouterPortSetting : public QObject
{
public:
    // The router maps outside 113 to `listenPort`, the component's Port text (113 when that is no port number).
    RouterPortSetting(const std::string& listenPort, const RouterPortMapper::ProtocolMaker& protocols,
                      const RouterPortMapper::Environment& environment, QObject* parent);

    // What the router did changed: written to the session's log, then raised.
    std::function<void()> OnStatusChanged;
    // What may be left on a router if the program ended now changed (leftover()).
    std::function<void()> OnLeftoverChanged;

    // The settings' RouterLeftover value of an earlier run: given back before anything is asked.
    void giveBackLeftover(const QString& value);
    // The RouterLeftover value for now: empty when nothing may be left mapped.
    QString leftover() const;

    bool on() const { return on_; }
    void setOn(bool on) { on_ = on; }
    // The router is asked while the setting is on and the server serves; otherwise the port is given back.
    void follow(bool serving);
    // Gives the router's port back and stops asking, waiting at most a second (the session's end).
    void release();
    // What the router did, a line per address family that has a state.
    QStringList statusLines() const;

private:
    RouterPortMapper* mapper_ = nullptr;
    bool on_ = false;
};
