// The ident server's pictures: the window's, and the tray icon's while serving and while not.
#pragma once

#include <QIcon>

// The Active button's lamp, lit (serving) or dark, at 16, 32 and 48 pixels for every scale.
QIcon activeLampPicture(bool lit);
// 16 and 32 pixels, for the title bar and the taskbar.
QIcon windowPicture();
// The installed icon (ident-server) when the desktop's icon themes have it, else the window's picture with a larger
// one for trays that draw big icons.
QIcon servingTrayPicture();
// The serving picture greyed, as the desktop's style greys a disabled control's, at each size trays draw: trays draw
// an icon's normal pictures only.
QIcon notServingTrayPicture(const QIcon& serving);
