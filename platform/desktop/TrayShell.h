// The shell's notification area: Shell_NotifyIcon with its icon record, as one interface a test can replace.
#pragma once

#include "platform/messages/WinTypes.h"

#include <QIcon>
#include <QString>

#include <functional>

class QMenu;

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 1;
inline constexpr UINT NIF_ICON = 2;
inline constexpr UINT NIF_TIP = 4;

// Size of the ANSI icon record; the tip field holds 64 bytes with the NUL.
inline constexpr DWORD NOTIFYICONDATA_V1_SIZE = 88;
inline constexpr int NOTIFYICON_TIP_LENGTH = 63;

// Mouse messages the shell reports in the callback's second parameter.
inline constexpr LPARAM WM_MOUSEMOVE = 512;
inline constexpr LPARAM WM_LBUTTONDOWN = 513;
inline constexpr LPARAM WM_LBUTTONUP = 514;
inline constexpr LPARAM WM_LBUTTONDBLCLK = 515;
inline constexpr LPARAM WM_RBUTTONDOWN = 516;
inline constexpr LPARAM WM_RBUTTONUP = 517;
inline constexpr LPARAM WM_MBUTTONUP = 520;

// The icon record. The icon image is shared by value (QIcon is implicitly shared),
// each line of the tip holds at most NOTIFYICON_TIP_LENGTH characters.
struct NOTIFYICONDATA
{
    DWORD cbSize = 0;
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    QIcon hIcon;
    QString szTip;
};

class TrayShell
{
public:
    virtual ~TrayShell() = default;
    // NIM_ADD, NIM_MODIFY or NIM_DELETE the icon named by (hWnd, uID). Mouse actions on an
    // added icon are posted to hWnd as uCallbackMessage with uID and the mouse message.
    // Returns false when the shell refuses: no tray, an icon added twice, an unknown icon.
    virtual bool Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data) = 0;
    // The menu the tray's host shows for the added icon (null: none). Hosts that draw their
    // own menus (StatusNotifierItem) show it themselves; the right click is posted all the
    // same. The shell does not own the menu. Returns false when there is no such icon.
    virtual bool setContextMenu(HWND hWnd, UINT uID, QMenu* menu) = 0;
    // Runs `onAppeared` each time a tray host appears while none ran, so that an add refused
    // for want of one can be tried again; a later call for the same `watcher` replaces it,
    // a null function ends it.
    virtual void watchTray(const void* watcher, std::function<void()> onAppeared) = 0;
};

// The desktop's tray (QSystemTrayIcon); it refuses every add while no tray host runs.
TrayShell& systemTrayShell();
