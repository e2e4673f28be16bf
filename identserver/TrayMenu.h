// TTrayMenu: the ident server's menu on its tray icon and its window: Restore, Recent lookups, Active, Start at login,
// Open port 113 on the router (with its status lines), Answer only hosts I am connected to, Exit.
#pragma once

#include <QMenu>
#include <QStringList>

#include <functional>
#include <vector>

class QAction;

class TTrayMenu : public QMenu
{
public:
    // What the items do, given by the menu's owner. Each runs inside the application's guard: what it throws is
    // shown in the program's box.
    struct Actions
    {
        std::function<void()> restore;                      // Restore: as a left click on the tray icon
        std::function<void()> showRecentLookups;            // Recent lookups: opens their window
        std::function<void()> clickActive;                  // Active: as a click on the Active button, refusal included
        std::function<void(bool on)> setRouterPort;         // Open port 113 on the router, as now checked
        std::function<void(bool on)> setOnlyConnectedHosts; // Answer only hosts I am connected to, as now checked
        std::function<void()> exit;                         // Exit: as closing the window
    };

    // The items, each with its member name as object name. Start at login is the menu's own: it reads and writes
    // the autostart entry.
    TTrayMenu(QWidget* parent, Actions actions);

    QAction* RestoreItem = nullptr;
    QAction* RecentLookupsItem = nullptr;
    QAction* ActiveItem = nullptr;
    QAction* StartAtLoginItem = nullptr;
    QAction* RouterPortItem = nullptr;
    // Disabled lines under RouterPortItem saying what the router did (IPv4, IPv6); hidden when empty.
    std::vector<QAction*> RouterStatusItems;
    QAction* OnlyConnectedHostsItem = nullptr;
    // A disabled line under OnlyConnectedHostsItem when the system cannot tell which hosts are connected.
    QAction* OnlyConnectedHostsStatusItem = nullptr;
    QAction* ExitItem = nullptr;

    // The state the items show.
    void setActive(bool on);
    void setRouterPort(bool on);
    void setOnlyConnectedHosts(bool on);
    // Whether the check behind OnlyConnectedHostsItem works here; when not, its status line says so.
    void setOnlyConnectedHostsWork(bool work);
    // Restore is offered only while the window is hidden in the tray or minimized.
    void setRestorable(bool on);
    // The router's status lines under RouterPortItem; an empty list hides them.
    void setRouterStatus(const QStringList& lines);

    // Opens the menu at a point of the screen, unless it is open already (a tray that opens
    // the icon's menu itself still reports the right click).
    void popupAt(const QPoint& position);
    // A right click on `window` (its panel, labels and buttons) opens the menu there as well.
    void openOnRightClicksOf(QWidget& window);

private:
    void createItems();
    // An item that runs `action` when chosen.
    QAction* addCommand(const QString& text, const char* name, const std::function<void()>& action);
    // A checkable item that runs `action` with its new check mark when chosen.
    QAction* addCheckItem(const QString& text, const char* name, const std::function<void(bool on)>& action);
    // Disabled lines under the item added last, one per name, hidden until they get a text (showLines).
    std::vector<QAction*> addStatusLines(std::initializer_list<const char*> names);
    static void showLines(const std::vector<QAction*>& items, const QStringList& lines);
    // Before the menu shows: the check mark of Start at login from the autostart entry.
    void checkStartAtLogin();
    // Writes or removes the autostart entry, as the item is now checked.
    void switchStartAtLogin(bool on);

    Actions actions_;
};
