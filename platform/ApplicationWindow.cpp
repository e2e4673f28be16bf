// The application window on the main form's window: minimize reporting, hiding and restoring.
#include "ApplicationWindow.h"

#include "Application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWindowStateChangeEvent>
#include <QTimer>

void TApplicationWindow::Attach(QWidget& mainWindow)
{
    if (mainWindow_ == &mainWindow)
        return;
    if (mainWindow_)
        mainWindow_->removeEventFilter(this);
    mainWindow_ = &mainWindow;
    mainWindow.installEventFilter(this);
}

void TApplicationWindow::Show(int command)
{
    visible_ = command != SW_HIDE;
    if (QWidget* const window = mainWindow_.data(); window != nullptr && !visible_)
        window->hide();
}

bool TApplicationWindow::IsIconic() const
{
    const QWidget* const window = mainWindow_.data();
    return window != nullptr && window->isMinimized();
}

void TApplicationWindow::Restore()
{
    QWidget* const window = mainWindow_.data();
    if (window == nullptr || !window->isMinimized())
        return;
    // The window keeps its focus widget while minimized or hidden; activating it gives the
    // focus back there.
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
    window.Show(command);
}
