// HideCaret and ShowCaret on Qt's text widgets: a hidden caret is drawn zero pixels wide.
#include "Caret.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

constexpr const char* hideCountProperty = "caretHideCount";
constexpr const char* shownWidthProperty = "caretShownWidth";
constexpr const char* watchedProperty = "caretFocusWatched";

// The caret's width, read and written on whichever text widget it is.
class CaretWidget
{
public:
    explicit CaretWidget(QWidget* widget)
        : plain_(qobject_cast<QPlainTextEdit*>(widget)), rich_(qobject_cast<QTextEdit*>(widget))
    {
    }
    bool valid() const { return plain_ != nullptr || rich_ != nullptr; }
    QWidget* widget() const
    {
        if (plain_ != nullptr)
            return plain_;
        return rich_;
    }
    int width() const { return plain_ != nullptr ? plain_->cursorWidth() : rich_->cursorWidth(); }
    void setWidth(int width) const
    {
        if (plain_ != nullptr)
            plain_->setCursorWidth(width);
        else
            rich_->setCursorWidth(width);
    }

private:
    QPlainTextEdit* plain_;
    QTextEdit* rich_;
};

int hideCount(const CaretWidget& caret) { return caret.widget()->property(hideCountProperty).toInt(); }

void setHideCount(const CaretWidget& caret, int count)
{
    QWidget* widget = caret.widget();
    if (hideCount(caret) == 0 && count > 0) {
        widget->setProperty(shownWidthProperty, caret.width());
        caret.setWidth(0);
    } else if (count == 0 && hideCount(caret) > 0) {
        caret.setWidth(widget->property(shownWidthProperty).toInt());
    }
    widget->setProperty(hideCountProperty, count);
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
            const CaretWidget caret(qobject_cast<QWidget*>(watched));
            if (caret.valid())
                setHideCount(caret, 0);
        }
        return false;
    }
};

// The text widget that owns the caret now: the focus widget, or the scroll area whose
// viewport has the focus.
CaretWidget caretOwner()
{
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr)
        return CaretWidget(nullptr);
    CaretWidget caret(focus);
    if (!caret.valid())
        caret = CaretWidget(focus->parentWidget());
    return caret;
}

void watchFocus(const CaretWidget& caret)
{
    QWidget* widget = caret.widget();
    if (widget->property(watchedProperty).toBool())
        return;
    widget->setProperty(watchedProperty, true);
    widget->installEventFilter(new FocusWatch(widget));  // owned by the widget
}

} // namespace

bool HideCaret(HWND window)
{
    const CaretWidget caret = caretOwner();
    if (window != nullptr || !caret.valid())
        return false;
    watchFocus(caret);
    setHideCount(caret, hideCount(caret) + 1);
    return true;
}

bool ShowCaret(HWND window)
{
    const CaretWidget caret = caretOwner();
    if (window != nullptr || !caret.valid() || hideCount(caret) == 0)
        return false;
    setHideCount(caret, hideCount(caret) - 1);
    return true;
}
