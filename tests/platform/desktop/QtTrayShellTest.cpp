// The tray shell over Qt's system tray, on a display with no tray host.
#include "platform/desktop/QtTrayShell.h"
#include "platform/messages/MessageWindow.h"

#include <QPixmap>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace {

QIcon filledIcon(Qt::GlobalColor color)
{
    // A new QPixmap holds undefined pixels until it is filled, so the fill comes before the icon
    // is made.
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

TEST(QtTrayShell, RefusesWithoutATrayHostAndUnknownIcons)
{
    QtTrayShell shell;
    MessageWindow window;
    NOTIFYICONDATA record;
    record.cbSize = NOTIFYICONDATA_V1_SIZE;
    record.hWnd = &window;
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record.uCallbackMessage = WM_USER;
    record.hIcon = filledIcon(Qt::red);
    // The check precedes every shell call: with a tray host the add could succeed, and the
    // refusals expected below would not hold.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "a tray host runs on this display";
    EXPECT_FALSE(shell.Shell_NotifyIcon(NIM_ADD, record));
    // The add was refused, so modify and delete name an icon the shell does not hold.
    EXPECT_FALSE(shell.Shell_NotifyIcon(NIM_MODIFY, record));
    EXPECT_FALSE(shell.Shell_NotifyIcon(NIM_DELETE, record));
}

} // namespace
