// TrayTipKeeper: the tray icon's tip and picture, kept up to what the server does.
#pragma once

#include "identserver/TrayTip.h"

#include <QIcon>
#include <QObject>
#include <QTimer>

#include <functional>

class TTaskIcon;

class TrayTipKeeper : public QObject
{
public:
    // `fill` adds to a state what goes on now beside its status line: the retrying, the router's lines, the last
    // lookup. The icon starts with the picture of a server that does not serve.
    TrayTipKeeper(TTaskIcon& icon, std::function<void(TrayTip::State&)> fill, QObject* parent);

    // A new status line (serving with these texts, or not active): the tip and the picture that says the same.
    void setStatus(bool active, const QString& userId = {}, const QString& system = {});
    // Why lookups get the error now (the edits name no user: "No User ID"), or empty: while serving, a line of the
    // tip and the greyed picture say so.
    void setNoUser(const QString& reason);
    // The other lines changed (the router answers at any time): the tip at once, the status kept.
    void refresh();
    // A lookup ended or the list was cleared: the tip follows within half a second. On the serving path, so only a
    // timer is started here; the text is made when it shows.
    void lookupsChanged();

    // The tip's lines now (TrayTip::lines).
    QStringList lines() const;
    const QIcon& servingPicture() const { return servingPicture_; }
    const QIcon& notServingPicture() const { return notServingPicture_; }

private:
    TrayTip::State state() const;
    // Sends the tip with its latest lines to the tray.
    void showLastLookup();

    TTaskIcon& icon_;
    std::function<void(TrayTip::State&)> fill_;
    TrayTip::State status_; // the status line's part of the state
    QIcon servingPicture_;
    QIcon notServingPicture_;
    QTimer lastLookupTimer_; // at most twice a second
};
