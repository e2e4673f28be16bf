// TTrayMenu: the items of the ident server's menu, bound to the actions its owner gives, and start at login.
#include "identserver/TrayMenu.h"

#include "identserver/Autostart.h"
#include "identserver/SettingsLocation.h"
#include "platform/forms/Application.h"

#include <QAction>
#include <QWidget>

#include <utility>

TTrayMenu::TTrayMenu(QWidget* parent, Actions actions) : QMenu(parent), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("TrayMenu1"));
    createItems();
    connect(this, &QMenu::aboutToShow, this, [this] { checkStartAtLogin(); });
}

void TTrayMenu::createItems()
{
    RestoreItem = addCommand(QStringLiteral("&Restore"), "RestoreItem", [this] { actions_.restore(); });
    setDefaultAction(RestoreItem); // what a left click on the icon does
    RecentLookupsItem = addCommand(QStringLiteral("Recent &lookups\u2026"), "RecentLookupsItem",
                                   [this] { actions_.showRecentLookups(); });
    addSeparator();
    ActiveItem = addCheckItem(QStringLiteral("&Active"), "ActiveItem", [this](bool) { actions_.clickActive(); });
    StartAtLoginItem = addCheckItem(QStringLiteral("&Start at login"), "StartAtLoginItem",
                                    [this](bool on) { switchStartAtLogin(on); });
    RouterPortItem = addCheckItem(QStringLiteral("&Open port 113 on the router"), "RouterPortItem",
                                  [this](bool on) { actions_.setRouterPort(on); });
    RouterStatusItems = addStatusLines({"RouterStatusItem", "RouterStatus6Item"});
    OnlyConnectedHostsItem =
        addCheckItem(QStringLiteral("Answer only &hosts I am connected to"), "OnlyConnectedHostsItem",
                     [this](bool on) { actions_.setOnlyConnectedHosts(on); });
    OnlyConnectedHostsStatusItem = addStatusLines({"OnlyConnectedHostsStatusItem"}).front();
    addSeparator();
    ExitItem = addCommand(QStringLiteral("E&xit"), "ExitItem", [this] { actions_.exit(); });
}

QAction* TTrayMenu::addCommand(const QString& text, const char* name, const std::function<void()>& action)
{
    QAction* const item = addAction(text);
    item->setObjectName(QString::fromLatin1(name));
    connect(item, &QAction::triggered, this, [action] { Application().guard(action); });
    return item;
}

QAction* TTrayMenu::addCheckItem(const QString& text, const char* name, const std::function<void(bool on)>& action)
{
    QAction* const item = addAction(text);
    item->setObjectName(QString::fromLatin1(name));
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [action](bool on) { Application().guard([&] { action(on); }); });
    return item;
}

std::vector<QAction*> TTrayMenu::addStatusLines(std::initializer_list<const char*> names)
{
    std::vector<QAction*> lines;
    for (const char* name : names) {
        QAction* const line = addAction(QString());
        line->setObjectName(QString::fromLatin1(name));
        line->setEnabled(false);
        line->setVisible(false);
        lines.push_back(line);
    }
    return lines;
}

void TTrayMenu::showLines(const std::vector<QAction*>& items, const QStringList& lines)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        const bool shown = static_cast<qsizetype>(i) < lines.size();
        items[i]->setText(shown ? lines.at(static_cast<qsizetype>(i)) : QString());
        items[i]->setVisible(shown);
    }
}

void TTrayMenu::setActive(bool on)
{
    ActiveItem->setChecked(on);
}

void TTrayMenu::setRestorable(bool on)
{
    RestoreItem->setEnabled(on);
}

void TTrayMenu::setRouterPort(bool on)
{
    RouterPortItem->setChecked(on);
}

void TTrayMenu::setOnlyConnectedHosts(bool on)
{
    OnlyConnectedHostsItem->setChecked(on);
}

void TTrayMenu::setOnlyConnectedHostsWork(bool work)
{
    // Every host gets NO-USER while the item is on here: the user sees why before turning it on.
    showLines(
        {OnlyConnectedHostsStatusItem},
        work ? QStringList{}
             : QStringList{QStringLiteral("Cannot work here: the system does not tell which hosts are connected")});
}

void TTrayMenu::setRouterStatus(const QStringList& lines)
{
    showLines(RouterStatusItems, lines);
}

void TTrayMenu::popupAt(const QPoint& position)
{
    if (!isVisible())
        popup(position);
}

void TTrayMenu::openOnRightClicksOf(QWidget& window)
{
    window.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&window, &QWidget::customContextMenuRequested, this,
            [this, &window](const QPoint& at) { popupAt(window.mapToGlobal(at)); });
}

void TTrayMenu::checkStartAtLogin()
{
    StartAtLoginItem->setChecked(TAutostart(programFileName()).enabled());
}

void TTrayMenu::switchStartAtLogin(bool on)
{
    const TAutostart autostart(programFileName());
    try {
        autostart.setEnabled(on);
    } catch (...) {
        StartAtLoginItem->setChecked(autostart.enabled());
        throw;
    }
    StartAtLoginItem->setChecked(autostart.enabled());
}
