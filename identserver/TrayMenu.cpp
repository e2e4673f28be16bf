// TTrayMenu: the items of the ident server's menu and their handlers.
#include "identserver/TrayMenu.h"

#include "identserver/Autostart.h"
#include "identserver/IdentServer.h"
#include "identserver/SettingsLocation.h"
#include "platform/forms/Application.h"
#include "taskicon/TaskIcon.h"

#include <QAction>
#include <QToolButton>

namespace {

// Builds the tray menu once, then keeps its check marks in step with state held elsewhere: the
// form's Active button and the autostart entry. Construction creates the items and afterwards
// connects them; from then on a chosen item runs its handler inside the application's Guard, and
// the handler passes the work to the form or to TAutostart. Qt flips a checkable item before its
// handler runs, so handlers read the mark as the wanted state and, where the action can fail, set
// it again from the real one.
QAction* addItem(QMenu& menu, const QString& text, const char* name, bool checkable)
{
    QAction* const item = menu.addAction(text);
    item->setObjectName(QString::fromLatin1(name));
    item->setCheckable(checkable);
    return item;
}

} // namespace

// The form is the menu's parent and so deletes it. Its ActiveBtn must exist by now, since
// bindItems reads and connects it; createItems goes first because bindItems needs the item
// pointers.
TTrayMenu::TTrayMenu(TIdentSettings& form) : QMenu(&form), form_(form)
{
    setObjectName(QStringLiteral("TrayMenu1"));
    createItems();
    bindItems();
}

void TTrayMenu::createItems()
{
    RestoreItem = addItem(*this, QStringLiteral("&Restore"), "RestoreItem", false);
    setDefaultAction(RestoreItem); // what a left click on the icon does
    RecentLookupsItem = addItem(*this, QStringLiteral("Recent &lookups\u2026"), "RecentLookupsItem", false);
    addSeparator();
    ActiveItem = addItem(*this, QStringLiteral("&Active"), "ActiveItem", true);
    StartAtLoginItem = addItem(*this, QStringLiteral("&Start at login"), "StartAtLoginItem", true);
    RouterPortItem = addItem(*this, QStringLiteral("&Open port 113 on the router"), "RouterPortItem", true);
    for (std::size_t i = 0; i < RouterStatusItems.size(); ++i) {
        QAction* const line = addItem(*this, QString(), i == 0 ? "RouterStatusItem" : "RouterStatus6Item", false);
        // The status lines are only text, so they can't be chosen, and they stay hidden until
        // ShowRouterStatus has something for them.
        line->setEnabled(false);
        line->setVisible(false);
        RouterStatusItems[i] = line;
    }
    addSeparator();
    ExitItem = addItem(*this, QStringLiteral("E&xit"), "ExitItem", false);
}

void TTrayMenu::bindItems()
{
    // toggled reports changes only, so the button's present state is copied once by hand before
    // the connection takes over.
    ActiveItem->setChecked(form_.ActiveBtn->isChecked());
    connect(form_.ActiveBtn, &QToolButton::toggled, ActiveItem, &QAction::setChecked);
    connect(this, &QMenu::aboutToShow, this, [this] { TrayMenu1Popup(); });
    // triggered comes from the user choosing an item, not from setChecked, so the handlers can
    // correct a check mark without calling themselves again.
    const auto bind = [this](QAction* item, void (TTrayMenu::*handler)(QObject*)) {
        connect(item, &QAction::triggered, this,
                [this, item, handler] { Application().Guard([this, item, handler] { (this->*handler)(item); }); });
    };
    bind(RestoreItem, &TTrayMenu::RestoreItemClick);
    bind(RecentLookupsItem, &TTrayMenu::RecentLookupsItemClick);
    bind(ActiveItem, &TTrayMenu::ActiveItemClick);
    bind(StartAtLoginItem, &TTrayMenu::StartAtLoginItemClick);
    bind(RouterPortItem, &TTrayMenu::RouterPortItemClick);
    bind(ExitItem, &TTrayMenu::ExitItemClick);
}

void TTrayMenu::PopupAt(const QPoint& position)
{
    if (!isVisible())
        popup(position);
}

void TTrayMenu::ShowRouterStatus(const QStringList& lines)
{
    for (std::size_t i = 0; i < RouterStatusItems.size(); ++i) {
        // One line shows the first item and clears and hides the second; lines beyond the number
        // of items are ignored.
        const bool shown = static_cast<qsizetype>(i) < lines.size();
        RouterStatusItems[i]->setText(shown ? lines.at(static_cast<qsizetype>(i)) : QString());
        RouterStatusItems[i]->setVisible(shown);
    }
}

void TTrayMenu::TrayMenu1Popup()
{
    // Read at each opening, because the entry can change outside this menu.
    StartAtLoginItem->setChecked(TAutostart(ProgramFileName()).Enabled());
}

void TTrayMenu::RestoreItemClick(QObject* /*Sender*/)
{
    form_.TaskIcon1Click(form_.TaskIcon1);
}

void TTrayMenu::RecentLookupsItemClick(QObject* /*Sender*/)
{
    form_.ShowRecentLookups();
}

void TTrayMenu::ActiveItemClick(QObject* /*Sender*/)
{
    form_.ActiveBtn->click(); // toggles the button and runs ActiveBtnClick, refusal included
    // A refused click leaves the button as it was, perhaps with no toggled signal, while Qt has
    // already flipped the item. With the button off, the item goes on, the refusal keeps the
    // button off, and this line takes the mark away again.
    ActiveItem->setChecked(form_.ActiveBtn->isChecked());
}

void TTrayMenu::StartAtLoginItemClick(QObject* /*Sender*/)
{
    const TAutostart autostart(ProgramFileName());
    try {
        autostart.SetEnabled(StartAtLoginItem->isChecked());
    } catch (...) {
        // The mark goes back to what the entry really says before the exception travels on to the
        // Guard set up in bindItems.
        StartAtLoginItem->setChecked(autostart.Enabled());
        throw;
    }
    StartAtLoginItem->setChecked(autostart.Enabled());
}

void TTrayMenu::RouterPortItemClick(QObject* /*Sender*/)
{
    form_.SetRouterPort(RouterPortItem->isChecked()); // a failed write of the setting is shown
}

void TTrayMenu::ExitItemClick(QObject* /*Sender*/)
{
    form_.close(); // the program ends as when the window is closed: the settings are written at the end
}
