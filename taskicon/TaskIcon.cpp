// TTaskIcon: the shell calls for add, modify and delete, and the tray callback on the component's window.
#include "taskicon/TaskIcon.h"

#include "platform/desktop/CursorPos.h"

#include <QStringList>

// Keeps one tray icon in step with the component's fields. SetEnabled adds or removes the icon,
// and while it is shown the image and ID setters and refreshTip send a whole new record built by
// fillRecord. AddIcon saves the record it sent in FIconData, by which the menu calls and the
// removal name the icon. Events come back as messages to window_, where handleMessage passes them
// to the handlers.
TTaskIcon::TTaskIcon(QObject* owner, TrayShell& shell) : QObject(owner), shell_(shell)
{
    window_.setProcedure([this](UINT msg, WPARAM wParam, LPARAM lParam) { handleMessage(msg, wParam, lParam); });
    shell_.watchTray(this, [this] {
        if (OnTrayAvailable)
            OnTrayAvailable(this);
    });
}

TTaskIcon::~TTaskIcon()
{
    // The watch callback captures this, so it is cleared before anything else is taken down.
    shell_.watchTray(this, nullptr);
    if (FEnabled)
        SetEnabled(false);
}

void TTaskIcon::SetEnabled(bool value)
{
    if (value == FEnabled)
        return;
    // The flag follows the shell's answer, not the request, so after a refused add the same
    // SetEnabled(true) gets past the test above and tries again.
    if (value ? AddIcon() : DeleteIcon())
        FEnabled = value;
}

void TTaskIcon::SetIcon(const QIcon& value)
{
    // Icon() hands out a reference to FIcon, so a caller may pass the field itself. Only addresses
    // are compared: an equal image in another QIcon is still copied and sent.
    if (&value == &FIcon)
        return;
    FIcon = value;
    if (FEnabled)
        ModifyIcon();
}

void TTaskIcon::SetTaskIconID(int value)
{
    if (value == FTaskIconID)
        return;
    FTaskIconID = value;
    if (FEnabled)
        ModifyIcon();
}

void TTaskIcon::SetPopupMenu(QMenu* value)
{
    if (value == FPopupMenu)
        return;
    FPopupMenu = value;
    if (FEnabled)
        shell_.setContextMenu(FIconData.hWnd, FIconData.uID, value);
}

QString TTaskIcon::tipText(const QString& hint)
{
    QStringList lines = hint.split(u'\n');
    for (QString& line : lines)
        line = tipLine(line);
    return lines.join(u'\n');
}

QString TTaskIcon::tipLine(const QString& line)
{
    if (line.size() <= NOTIFYICON_TIP_LENGTH)
        return line;
    const QString ellipsis = QStringLiteral("...");
    // With a limit of 63, 60 characters and the three dots remain. If unit 59 opens a surrogate
    // pair, only 59 are kept.
    qsizetype kept = NOTIFYICON_TIP_LENGTH - ellipsis.size();
    if (line.at(kept - 1).isHighSurrogate()) // keep a character whole
        --kept;
    return line.left(kept) + ellipsis;
}

void TTaskIcon::refreshTip()
{
    if (FEnabled)
        ModifyIcon();
}

NOTIFYICONDATA TTaskIcon::fillRecord()
{
    NOTIFYICONDATA record;
    record.cbSize = NOTIFYICONDATA_V1_SIZE;
    record.hWnd = Handle();
    record.uID = static_cast<UINT>(FTaskIconID);
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record.uCallbackMessage = WM_USER;
    record.hIcon = FIcon;
    record.szTip = tipText(Hint);
    return record;
}

bool TTaskIcon::AddIcon()
{
    FIconData = fillRecord();
    if (!shell_.Shell_NotifyIcon(NIM_ADD, FIconData))
        return false;
    if (FPopupMenu)
        shell_.setContextMenu(FIconData.hWnd, FIconData.uID, FPopupMenu);
    return true;
}

bool TTaskIcon::DeleteIcon()
{
    return shell_.Shell_NotifyIcon(NIM_DELETE, FIconData);
}

bool TTaskIcon::ModifyIcon()
{
    return shell_.Shell_NotifyIcon(NIM_MODIFY, fillRecord());
}

void TTaskIcon::handleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The ID passes through UINT as in fillRecord, so -1 is compared as 4294967295 and not
    // sign-extended to a wider WPARAM.
    if (msg != WM_USER || wParam != static_cast<WPARAM>(static_cast<UINT>(FTaskIconID)))
        return;
    switch (lParam) {
    case WM_LBUTTONUP:
        if (OnClick)
            OnClick(this);
        break;
    case WM_LBUTTONDBLCLK:
        if (OnDblClick)
            OnDblClick(this);
        break;
    case WM_RBUTTONUP:
        if (OnRightClick) {
            POINT cursor;
            GetCursorPos(cursor);
            OnRightClick(this, Qt::RightButton, Qt::NoModifier, static_cast<int>(cursor.x), static_cast<int>(cursor.y));
        }
        break;
    default:
        break;
    }
}
