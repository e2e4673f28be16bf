// TTrayMenu: the ident server's menu on its tray icon and its window: Restore, Recent lookups, Active, Start at login,
// Exit.
#pragma once

#include <QMenu>

class QAction;
class TIdentSettings;

class TTrayMenu : public QMenu
{
public:
    // The items, each with its member name as object name; Active and Start at login
    // are checkable. The menu binds the items to its handlers, which act on the form; the
    // Active item shows the form's Active button however it changed.
    explicit TTrayMenu(TIdentSettings& form);

    QAction* RestoreItem = nullptr;
    QAction* RecentLookupsItem = nullptr;
    QAction* ActiveItem = nullptr;
    QAction* StartAtLoginItem = nullptr;
    QAction* ExitItem = nullptr;

    // Opens the menu at a point of the screen, unless it is open already (a tray that opens
    // the icon's menu itself still reports the right click).
    void PopupAt(const QPoint& position);

    // Handlers.
    // Before the menu shows: the check mark of Start at login from the autostart entry.
    void TrayMenu1Popup();
    void RestoreItemClick(QObject* Sender);       // as a left click on the tray icon
    void RecentLookupsItemClick(QObject* Sender); // opens the window of the recent lookups
    void ActiveItemClick(QObject* Sender);        // as a click on the Active button
    void StartAtLoginItemClick(QObject* Sender);  // writes or removes the autostart entry
    void ExitItemClick(QObject* Sender);          // as closing the window

private:
    void createItems();
    void bindItems();

    TIdentSettings& form_;
};
