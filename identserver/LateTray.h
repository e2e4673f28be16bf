// LateTray: the window's way into a tray that appears after it, and the menu's Restore kept to what can be
// restored.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class TTaskIcon;
class TTrayMenu;
class QWidget;

class LateTray : public QObject
{
public:
    // `intoTray` hides the window in the tray (the window's minimize handler). From here on, Restore in `menu` is
    // offered only while `window` is hidden or minimized, and a window left minimized on the taskbar for want of a
    // tray goes into the tray as soon as `icon` says one appeared.
    LateTray(QWidget& window, TTaskIcon& icon, TTrayMenu& menu, std::function<void()> intoTray);

protected:
    // The window shown, hidden or minimized: Restore follows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateRestoreItem();
    // A tray host has appeared.
    void trayAppeared();

    QWidget& window_;
    TTaskIcon& icon_;
    QPointer<TTrayMenu> menu_; // a sibling: the window's children go in their order
    std::function<void()> intoTray_;
};
