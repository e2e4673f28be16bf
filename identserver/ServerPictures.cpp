// The ident server's pictures, from the program's resources.
#include "identserver/ServerPictures.h"

namespace {

// The installed icon's name (hicolor): a StatusNotifier host draws the icon by it.
const QString themedIconName = QStringLiteral("ident-server");

// The sizes trays draw their icons at.
constexpr int traySizes[] = {16, 22, 24, 32, 48};

} // namespace

QIcon activeLampPicture(bool lit)
{
    QIcon icon;
    for (const int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/pictures/active-%1-%2.png").arg(lit ? u"on" : u"off").arg(size));
    return icon;
}

QIcon windowPicture()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/pictures/ident-server-16.png"));
    icon.addFile(QStringLiteral(":/pictures/ident-server-32.png"));
    return icon;
}

QIcon servingTrayPicture()
{
    // The installed icon when the desktop finds it, so the tray is told its name; else the
    // same picture from the program itself (a copy that was not installed).
    if (QIcon::hasThemeIcon(themedIconName))
        return QIcon::fromTheme(themedIconName);
    QIcon icon = windowPicture();
    icon.addFile(QStringLiteral(":/pictures/ident-server-48.png"));
    return icon;
}

QIcon notServingTrayPicture(const QIcon& serving)
{
    QIcon icon;
    for (const int size : traySizes)
        icon.addPixmap(serving.pixmap(QSize(size, size), QIcon::Disabled));
    return icon;
}
