// A tray shell for tests: keeps the icons it was given, records every call, refuses on request.
#pragma once

#include "platform/desktop/TrayShell.h"

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

class RecordingTrayShell : public TrayShell
{
public:
    struct Call
    {
        DWORD message = 0;
        NOTIFYICONDATA data;
    };

    // Refuses every later call of this kind (NIM_ADD, NIM_MODIFY, NIM_DELETE) until allowed again.
    void refuse(DWORD message) { refused_.insert(message); }
    void allow(DWORD message) { refused_.erase(message); }

    // Like a shell: an add of an icon already there, a modify or delete of one that is not, fails.
    bool Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data) override;
    // Keeps the menu with the icon; an icon added again has none until it is given one.
    bool setContextMenu(HWND hWnd, UINT uID, QMenu* menu) override;
    // The menu given for the icon now; null when none or no such icon.
    QMenu* contextMenu(HWND window, UINT id) const;

    const std::vector<Call>& calls() const { return calls_; }
    std::size_t count(DWORD message) const;
    void clear() { calls_.clear(); }
    // The icons in the tray now, by window and identifier.
    const std::map<std::pair<HWND, UINT>, NOTIFYICONDATA>& icons() const { return icons_; }
    bool shows(HWND window, UINT id) const { return icons_.contains({window, id}); }

    // Keeps the watcher, so that trayAppears() can tell it.
    void watchTray(const void* watcher, std::function<void()> onAppeared) override;
    // A tray host starts: adds are no longer refused, and every watcher is told.
    void trayAppears();
    std::size_t watchers() const { return watchers_.size(); }

    // A mouse action on the icon: the callback the shell would post. Returns false when no such icon.
    bool click(HWND window, UINT id, LPARAM mouseMessage) const;

private:
    std::vector<Call> calls_;
    std::set<DWORD> refused_;
    std::map<std::pair<HWND, UINT>, NOTIFYICONDATA> icons_;
    std::map<std::pair<HWND, UINT>, QMenu*> menus_;
    std::map<const void*, std::function<void()>> watchers_;
};
