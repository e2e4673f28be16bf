// HideCaret and ShowCaret on Qt's plain text widgets: a hidden caret is drawn zero pixels wide.
#include "platform/desktop/Caret.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPlainTextEdit>

namespace {

constexpr const char* hideCountProperty = "caretHideCount";
constexpr const char* shownWidthProperty = "caretShownWidth";
constexpr const char* watchedProperty = "caretFocusWatched";

int hideCount(const QPlainTextEdit& caret)
{
    return caret.property(hideCountProperty).toInt();
}

void setHideCount(QPlainTextEdit& caret, int count)
{
    if (hideCount(caret) == 0 && count > 0) {
        caret.setProperty(shownWidthProperty, caret.cursorWidth());
        caret.setCursorWidth(0);
    } else if (count == 0 && hideCount(caret) > 0) {
        caret.setCursorWidth(caret.property(shownWidthProperty).toInt());
    }
    caret.setProperty(hideCountProperty, count);
}

// Losing the focus destroys the caret, as on Windows; a pop-up menu takes no focus there,
// so opening one keeps the caret as it is.
class FocusWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
            if (auto* caret = qobject_cast<QPlainTextEdit*>(watched))
                setHideCount(*caret, 0);
        }
        return false;
    }
};

// The text widget that owns the caret now: the focus widget, or the scroll area whose
// viewport has the focus.
// Null when none of the program's widgets owns a caret.
QPlainTextEdit* caretOwner()
{
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr)
        return nullptr;
    if (auto* caret = qobject_cast<QPlainTextEdit*>(focus))
        return caret;
    return qobject_cast<QPlainTextEdit*>(focus->parentWidget());
}

void watchFocus(QPlainTextEdit& caret)
{
    if (caret.property(watchedProperty).toBool())
        return;
    caret.setProperty(watchedProperty, true);
    caret.installEventFilter(new FocusWatch(&caret)); // owned by the widget
}

} // namespace

bool HideCaret(HWND window)
{
    QPlainTextEdit* caret = caretOwner();
    if (window != nullptr || caret == nullptr)
        return false;
    watchFocus(*caret);
    setHideCount(*caret, hideCount(*caret) + 1);
    return true;
}

bool ShowCaret(HWND window)
{
    QPlainTextEdit* caret = caretOwner();
    if (window != nullptr || caret == nullptr || hideCount(*caret) == 0)
        return false;
    setHideCount(*caret, hideCount(*caret) - 1);
    return true;
}
