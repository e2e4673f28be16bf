// The application window on the main form's window: minimize reporting, hiding and restoring.
#include "platform/forms/ApplicationWindow.h"

#include "platform/forms/Application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindowStateChangeEvent>

void TApplicationWindow::attach(QWidget& mainWindow)
{
    if (mainWindow_ == &mainWindow)
        return;
    if (mainWindow_)
        mainWindow_->removeEventFilter(this);
    mainWindow_ = &mainWindow;
    mainWindow.installEventFilter(this);
}

void TApplicationWindow::show(int command)
{
    visible_ = command != SW_HIDE;
    if (QWidget* const window = mainWindow_.data(); window != nullptr && !visible_) {
        // Hiding takes the focus from the window; remember it for Restore.
        savedFocus_ = window->focusWidget();
        window->hide();
    }
}

void TApplicationWindow::restore()
{
    QWidget* const window = mainWindow_.data();
    if (window == nullptr || !window->isMinimized())
        return;
    // A minimized window keeps its focus widget, a hidden one does not: the control saved at
    // hiding gets the focus back once the window is active again.
    focusPending_ = savedFocus_ != nullptr;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    if (window->isVisible())
        window->activateWindow();
}

bool TApplicationWindow::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* const window = mainWindow_.data();
    if (window != nullptr && watched == window && event->type() == QEvent::Close && quitOnClose_) {
        // The close is decided once the window has handled the event: accepted, it is hidden.
        QTimer::singleShot(0, this, [this] {
            const QWidget* const closed = mainWindow_.data();
            if (closed == nullptr || !closed->isVisible())
                QCoreApplication::quit();
        });
    }
    if (window != nullptr && watched == window && event->type() == QEvent::Show && focusPending_) {
        focusPending_ = false;
        // After Qt has given the shown window its first focus.
        QTimer::singleShot(0, this, [this] {
            if (QWidget* const control = savedFocus_.data(); control != nullptr && control->isEnabled())
                control->setFocus(Qt::ActiveWindowFocusReason);
        });
    }
    if (window != nullptr && watched == window && event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Only a shown window is minimized by the user; a state set before showing is no minimize.
        const bool minimizedNow =
            window->isVisible() && window->isMinimized() && (change->oldState() & Qt::WindowMinimized) == 0;
        // Raised once the window system has finished minimizing, not inside its state change.
        if (minimizedNow)
            QTimer::singleShot(0, this, [] {
                if (Application().OnMinimize)
                    Application().OnMinimize();
            });
    }
    return QObject::eventFilter(watched, event);
}

void ShowWindow(TApplicationWindow& window, int command)
{
    window.show(command);
}
