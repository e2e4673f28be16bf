// TrayTipKeeper: the tip composed by TrayTip, set on the tray icon with the matching picture.
#include "identserver/TrayTipKeeper.h"

#include "identserver/ServerPictures.h"
#include "taskicon/TaskIcon.h"

#include <utility>

namespace {

constexpr int lastLookupDelayMs = 500;

} // namespace

TrayTipKeeper::TrayTipKeeper(TTaskIcon& icon, std::function<void(TrayTip::State&)> fill, QObject* parent)
    : QObject(parent), icon_(icon), fill_(std::move(fill)), servingPicture_(servingTrayPicture()),
      notServingPicture_(notServingTrayPicture(servingPicture_))
{
    icon_.SetIcon(notServingPicture_);
    lastLookupTimer_.setSingleShot(true);
    lastLookupTimer_.setInterval(lastLookupDelayMs);
    connect(&lastLookupTimer_, &QTimer::timeout, this, [this] { showLastLookup(); });
}

void TrayTipKeeper::setStatus(bool active, const QString& userId, const QString& system)
{
    status_.active = active;
    if (active) {
        status_.userId = userId;
        status_.system = system;
    }
    refresh();
}

void TrayTipKeeper::setNoUser(const QString& reason)
{
    if (reason == status_.noUser)
        return;
    status_.noUser = reason;
    if (!status_.active)
        return; // said once serving starts
    refresh();
    icon_.refreshTip();
}

void TrayTipKeeper::refresh()
{
    icon_.Hint = TrayTip::text(state());
    // The picture says what the status line says, greyed while lookups get the error. The
    // component sends a changed tip with the next record it fills: the picture set here makes
    // one while the icon is in the tray.
    icon_.SetIcon(status_.active && status_.noUser.isEmpty() ? servingPicture_ : notServingPicture_);
}

void TrayTipKeeper::lookupsChanged()
{
    if (!lastLookupTimer_.isActive())
        lastLookupTimer_.start();
}

QStringList TrayTipKeeper::lines() const
{
    return TrayTip::lines(state());
}

TrayTip::State TrayTipKeeper::state() const
{
    TrayTip::State state = status_;
    fill_(state);
    return state;
}

void TrayTipKeeper::showLastLookup()
{
    icon_.Hint = TrayTip::text(state());
    icon_.refreshTip();
}
