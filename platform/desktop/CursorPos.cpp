// GetCursorPos on QCursor.
#include "platform/desktop/CursorPos.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

// Checks for a primary screen before asking Qt for the global cursor position, whose coordinates
// are then copied.
bool GetCursorPos(POINT& point)
{
    if (QGuiApplication::primaryScreen() == nullptr)
        return false;
    const QPoint position = QCursor::pos();
    point.x = position.x();
    point.y = position.y();
    return true;
}
