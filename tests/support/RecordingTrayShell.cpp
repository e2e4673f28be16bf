// The recording tray shell.
#include "tests/support/RecordingTrayShell.h"

#include "platform/messages/MessageWindow.h"

#include <algorithm>

// Keeps a tray in memory: each notify call is logged, then, unless its message is refused, applied
// to icons keyed by window and id. Menus and clicks need an icon already there under that key, and
// watchers are called back when the tray appears.
bool RecordingTrayShell::Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data)
{
    // Logged before the refusal check, so count() includes refused calls.
    calls_.push_back(Call{message, data});
    if (refused_.contains(message))
        return false;
    const std::pair<HWND, UINT> key{data.hWnd, data.uID};
    switch (message) {
    case NIM_ADD:
        // A second add under the same key fails and keeps the first data.
        return icons_.emplace(key, data).second;
    case NIM_MODIFY: {
        const auto found = icons_.find(key);
        if (found == icons_.end())
            return false;
        found->second = data;
        return true;
    }
    case NIM_DELETE:
        // The menu goes with its icon, so one added again under this key starts without a menu.
        menus_.erase(key);
        return icons_.erase(key) == 1;
    default:
        return false;
    }
}

bool RecordingTrayShell::setContextMenu(HWND hWnd, UINT uID, QMenu* menu)
{
    if (!icons_.contains({hWnd, uID}))
        return false;
    menus_[{hWnd, uID}] = menu;
    return true;
}

void RecordingTrayShell::watchTray(const void* watcher, std::function<void()> onAppeared)
{
    if (onAppeared)
        watchers_[watcher] = std::move(onAppeared);
    else
        watchers_.erase(watcher);
}

void RecordingTrayShell::trayAppears()
{
    allow(NIM_ADD);
    // Iterates over a copy because a callback may change watchers_; the lookup skips a watcher
    // that an earlier callback removed.
    const auto watchers = watchers_;
    for (const auto& [watcher, onAppeared] : watchers)
        if (watchers_.contains(watcher))
            onAppeared();
}

QMenu* RecordingTrayShell::contextMenu(HWND window, UINT id) const
{
    const auto found = menus_.find({window, id});
    return found == menus_.end() ? nullptr : found->second;
}

std::size_t RecordingTrayShell::count(DWORD message) const
{
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [message](const Call& call) { return call.message == message; }));
}

bool RecordingTrayShell::click(HWND window, UINT id, LPARAM mouseMessage) const
{
    const auto found = icons_.find({window, id});
    if (found == icons_.end())
        return false;
    // Posted, not sent, so the window handles the click only once its messages are dispatched.
    return PostMessage(found->second.hWnd, found->second.uCallbackMessage, found->second.uID, mouseMessage);
}
