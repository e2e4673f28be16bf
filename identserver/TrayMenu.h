// TTrayMenu: the ident server's menu on its tray icon and its window: Restore, Recent lookups, Active, Start at login,
// Open port 113 on the router (with its status lines), Exit.
#pragma once

#include <QMenu>
#include <QStringList>

#include <array>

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
    QAction* RouterPortItem = nullptr;
    // Disabled lines under RouterPortItem saying what the router did (IPv4, IPv6); hidden when empty.
    std::array<QAction*, 2> RouterStatusItems{};
    QAction* ExitItem = nullptr;

    // Opens the menu at a point of the screen, unless it is open already (a tray that opens
    // the icon's menu itself still reports the right click).
    void PopupAt(const QPoint& position);
    // Shows the router's status lines under RouterPortItem; an empty list hides them.
    void ShowRouterStatus(const QStringList& lines);

    // Handlers.
    // Before the menu shows: the check mark of Start at login from the autostart entry.
    void TrayMenu1Popup();
    void RestoreItemClick(QObject* Sender);       // as a left click on the tray icon
    void RecentLookupsItemClick(QObject* Sender); // opens the window of the recent lookups
    void ActiveItemClick(QObject* Sender);        // as a click on the Active button
    void StartAtLoginItemClick(QObject* Sender);  // writes or removes the autostart entry
    void RouterPortItemClick(QObject* Sender);    // the form's RouterPort, kept in its settings
    void ExitItemClick(QObject* Sender);          // as closing the window

private:
    void createItems();
    void bindItems();

    TIdentSettings& form_;
};
