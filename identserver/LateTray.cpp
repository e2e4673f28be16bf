// LateTray: the window's shows, hides and state changes watched for Restore; a late tray taken when it comes.
#include "identserver/LateTray.h"

#include "identserver/TrayMenu.h"
#include "platform/forms/Application.h"
#include "taskicon/TaskIcon.h"

#include <QEvent>
#include <QWidget>

#include <utility>

LateTray::LateTray(QWidget& window, TTaskIcon& icon, TTrayMenu& menu, std::function<void()> intoTray)
    : QObject(&window), window_(window), icon_(icon), menu_(&menu), intoTray_(std::move(intoTray))
{
    setObjectName(QStringLiteral("LateTray"));
    window.installEventFilter(this);
    // Looked at again as the menu opens.
    connect(&menu, &QMenu::aboutToShow, this, [this] { updateRestoreItem(); });
    updateRestoreItem();
    icon.OnTrayAvailable = [this](QObject*) { Application().guard([this] { trayAppeared(); }); };
}

bool LateTray::eventFilter(QObject* watched, QEvent* event)
{
    // The widget's state is set before these events are sent.
    if (watched == &window_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            updateRestoreItem();
            break;
        default:
            break;
        }
    }
    return false;
}

void LateTray::updateRestoreItem()
{
    if (menu_)
        menu_->setRestorable(!window_.isVisible() || window_.isMinimized());
}

void LateTray::trayAppeared()
{
    // Still minimized on the taskbar for want of a tray (a start to the tray, or a minimize,
    // before the panel came up): into the tray now, as it was meant to go.
    if (window_.isMinimized() && !icon_.Enabled())
        intoTray_();
}
