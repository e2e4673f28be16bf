// TTaskIcon: one icon in the tray, its image and tip, and its click events.
#pragma once

#include "platform/desktop/TrayShell.h"
#include "platform/messages/MessageWindow.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TMouseEvent =
    std::function<void(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;

class TTaskIcon : public QObject
{
public:
    // Hidden, TaskIconID 0, an empty icon; no shell call is made (the shell is asked to say
    // when a tray appears).
    explicit TTaskIcon(QObject* owner, TrayShell& shell = systemTrayShell());
    // Removes the icon from the tray first when it is shown.
    ~TTaskIcon() override;
    TTaskIcon(const TTaskIcon&) = delete;
    TTaskIcon& operator=(const TTaskIcon&) = delete;

    // True while the icon is in the tray. Setting it adds or removes the icon; a refused
    // add leaves it false, a refused removal leaves it true.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    // The image is copied into the component's own icon; shown at once while in the tray.
    const QIcon& Icon() const { return FIcon; }
    void SetIcon(const QIcon& value);
    int TaskIconID() const { return FTaskIconID; }
    void SetTaskIconID(int value);

    // The menu of the icon, given to the tray with every add (and at once while shown), so
    // that hosts that show their own menus show it. Not owned; null for none.
    QMenu* PopupMenu() const { return FPopupMenu.data(); }
    void SetPopupMenu(QMenu* value);

    // The tip text; it reaches the tray with the next add or modify.
    QString Hint;

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnRightClick;
    // A tray host has appeared where none ran: an add it refused may now succeed.
    TNotifyEvent OnTrayAvailable;

    // The record of the last add, so the removal names the same icon.
    NOTIFYICONDATA FIconData;

    HWND Handle() { return &window_; }

    // The tip as the record carries it: each line of the hint cut to 63 characters ending in
    // "..." when longer (the first line is the tip of old; later lines add to it).
    static QString tipText(const QString& hint);

    // Sends the current Hint to the tray while the icon is shown; nothing otherwise.
    void refreshTip();

private:
    // Each gives true when the shell call succeeded.
    bool AddIcon();
    bool DeleteIcon();
    bool ModifyIcon();
    static QString tipLine(const QString& line);
    NOTIFYICONDATA fillRecord();
    void handleMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    TrayShell& shell_;
    MessageWindow window_;
    bool FEnabled = false;
    QIcon FIcon;
    int FTaskIconID = 0;
    QPointer<QMenu> FPopupMenu;
};
