// TTrayMenu: the items of the ident server's menu.
#include "identserver/TrayMenu.h"

#include <QAction>

namespace {

QAction* addItem(QMenu& menu, const QString& text, const char* name, bool checkable)
{
    QAction* const item = menu.addAction(text);
    item->setObjectName(QString::fromLatin1(name));
    item->setCheckable(checkable);
    return item;
}

} // namespace

TTrayMenu::TTrayMenu(QWidget* parent) : QMenu(parent)
{
    setObjectName(QStringLiteral("TrayMenu1"));
    RestoreItem = addItem(*this, QStringLiteral("&Restore"), "RestoreItem", false);
    setDefaultAction(RestoreItem); // what a left click on the icon does
    addSeparator();
    ActiveItem = addItem(*this, QStringLiteral("&Active"), "ActiveItem", true);
    StartAtLoginItem = addItem(*this, QStringLiteral("&Start at login"), "StartAtLoginItem", true);
    addSeparator();
    ExitItem = addItem(*this, QStringLiteral("E&xit"), "ExitItem", false);
}

void TTrayMenu::PopupAt(const QPoint& position)
{
    if (!isVisible())
        popup(position);
}
