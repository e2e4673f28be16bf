// The real tray shell: one QSystemTrayIcon per added icon.
#pragma once

#include "platform/desktop/TrayPresence.h"
#include "platform/desktop/TrayShell.h"

#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <map>
#include <utility>

class QtTrayShell final : public TrayShell
{
public:
    QtTrayShell() = default;
    ~QtTrayShell() override;
    QtTrayShell(const QtTrayShell&) = delete;
    QtTrayShell& operator=(const QtTrayShell&) = delete;

    bool Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data) override;
    bool setContextMenu(HWND hWnd, UINT uID, QMenu* menu) override;
    void watchTray(const void* watcher, std::function<void()> onAppeared) override;

private:
    using Key = std::pair<HWND, UINT>;

    bool add(const NOTIFYICONDATA& data);
    bool modify(const NOTIFYICONDATA& data);
    bool remove(const Key& key);
    static void apply(QSystemTrayIcon& icon, const NOTIFYICONDATA& data);
    void trayMayHaveAppeared();

    // The tray icons are children of the application object, so none outlives it.
    std::map<Key, QPointer<QSystemTrayIcon>> icons_;
    std::map<const void*, std::function<void()>> watchers_;
    QPointer<TrayPresence> presence_; // made for the first watcher, a child of the application
    bool present_ = false;            // at the last look
};
