// TTrayMenu: the ident server's menu on its tray icon and its window: Restore, Active, Start at login, Exit.
#pragma once

#include <QMenu>

class QAction;

class TTrayMenu : public QMenu
{
public:
    // The four items, each with its member name as object name; Active and Start at login
    // are checkable. The owner binds their handlers and sets their check marks.
    explicit TTrayMenu(QWidget* parent);

    QAction* RestoreItem = nullptr;
    QAction* ActiveItem = nullptr;
    QAction* StartAtLoginItem = nullptr;
    QAction* ExitItem = nullptr;

    // Opens the menu at a point of the screen, unless it is open already (a tray that opens
    // the icon's menu itself still reports the right click).
    void PopupAt(const QPoint& position);
};
