// Shell_NotifyIcon on QSystemTrayIcon: clicks come back as posted callback messages.
#include "platform/desktop/QtTrayShell.h"

#include "platform/messages/MessageWindow.h"

#include <QCoreApplication>

namespace {

// The mouse message the shell reports for an activation; 0 for none.
LPARAM mouseMessage(QSystemTrayIcon::ActivationReason reason)
{
    // Unknown leaves the switch and yields 0, which the activated handler set up in add takes as
    // nothing to post.
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return WM_LBUTTONUP;
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Context:
        return WM_RBUTTONUP;
    case QSystemTrayIcon::MiddleClick:
        return WM_MBUTTONUP;
    case QSystemTrayIcon::Unknown:
        break;
    }
    return 0;
}

} // namespace

TrayShell& systemTrayShell()
{
    // Built on the first call and destroyed at program exit, which may come after the application
    // object has gone.
    static QtTrayShell shell;
    return shell;
}

QtTrayShell::~QtTrayShell()
{
    // An icon the application object has already deleted as its child leaves a null QPointer here,
    // and deleting null does nothing.
    for (auto& [key, icon] : icons_)
        delete icon.data();
}

bool QtTrayShell::Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data)
{
    switch (message) {
    case NIM_ADD:
        return add(data);
    case NIM_MODIFY:
        return modify(data);
    case NIM_DELETE:
        return remove(Key{data.hWnd, data.uID});
    default:
        return false;
    }
}

bool QtTrayShell::setContextMenu(HWND hWnd, UINT uID, QMenu* menu)
{
    const auto found = icons_.find(Key{hWnd, uID});
    if (found == icons_.end() || !found->second)
        return false;
    found->second->setContextMenu(menu);
    return true;
}

void QtTrayShell::watchTray(const void* watcher, std::function<void()> onAppeared)
{
    if (!onAppeared) {
        watchers_.erase(watcher);
        return;
    }
    watchers_[watcher] = std::move(onAppeared);
    if (!presence_ && QCoreApplication::instance() != nullptr) {
        auto* const presence = new TrayPresence(QCoreApplication::instance());
        presence->OnAppeared = [this] { trayMayHaveAppeared(); };
        presence_ = presence;
        present_ = TrayPresence::Present();
    }
}

void QtTrayShell::trayMayHaveAppeared()
{
    const bool wasPresent = present_;
    present_ = TrayPresence::Present();
    if (wasPresent || !present_)
        return;
    // A copy: a watcher may end its watch, or another's, while it is told.
    const auto watchers = watchers_;
    for (const auto& [watcher, onAppeared] : watchers)
        if (watchers_.contains(watcher))
            onAppeared();
}

bool QtTrayShell::add(const NOTIFYICONDATA& data)
{
    const Key key{data.hWnd, data.uID};
    // Qt's own check keeps its first answer about a StatusNotifier host for the whole run:
    // asked before a late panel is there, it would never use that panel.
    if (icons_.contains(key) || !TrayPresence::Present() || !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    auto* icon = new QSystemTrayIcon(QCoreApplication::instance());
    apply(*icon, data);
    const QPointer<MessageWindow> window = data.hWnd;
    const UINT callback = (data.uFlags & NIF_MESSAGE) != 0 ? data.uCallbackMessage : 0;
    const UINT id = data.uID;
    QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                     [window, callback, id](QSystemTrayIcon::ActivationReason reason) {
                         const LPARAM mouse = mouseMessage(reason);
                         if (window && callback != 0 && mouse != 0)
                             PostMessage(window.data(), callback, id, mouse);
                     });
    // A window that goes away takes its icons with it, so no dead icon stays in the tray.
    if (data.hWnd != nullptr)
        QObject::connect(data.hWnd, &QObject::destroyed, icon, [this, key] { remove(key); });
    icon->show();
    icons_[key] = icon;
    return true;
}

bool QtTrayShell::modify(const NOTIFYICONDATA& data)
{
    const auto found = icons_.find(Key{data.hWnd, data.uID});
    if (found == icons_.end() || !found->second)
        return false;
    apply(*found->second, data);
    return true;
}

bool QtTrayShell::remove(const Key& key)
{
    const auto found = icons_.find(key);
    if (found == icons_.end())
        return false;
    // Deleting the icon also ends its connections, including the one to the window's destroyed
    // signal, so a later add of the same key starts afresh.
    delete found->second.data();
    icons_.erase(found);
    return true;
}

// Copies only the fields whose flag is set: uFlags 4 (NIF_TIP) changes the tip and keeps the
// picture, 6 changes both.
void QtTrayShell::apply(QSystemTrayIcon& icon, const NOTIFYICONDATA& data)
{
    if ((data.uFlags & NIF_ICON) != 0)
        icon.setIcon(data.hIcon);
    if ((data.uFlags & NIF_TIP) != 0)
        icon.setToolTip(data.szTip); // its lines are cut to length by the component
}
