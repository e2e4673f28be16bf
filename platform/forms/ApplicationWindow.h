// The application window: the program's presence on the taskbar, carried by the main form's own window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;

class TApplicationWindow : public QObject
{
public:
    // The window that carries the taskbar button; its minimize raises Application().OnMinimize.
    void attach(QWidget& mainWindow);

    // SW_HIDE takes the taskbar button away (the carrying window is hidden); SW_SHOW lets it
    // come back with the window.
    void show(int command);
    bool visible() const { return visible_; }
    // Only when minimized: the window is restored and activated, and its focus comes back.
    void restore();
    // When on, a close of the carrying window that it accepts ends the message loop.
    void quitOnClose(bool on) { quitOnClose_ = on; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> mainWindow_;
    QPointer<QWidget> savedFocus_; // the control that had the focus when the window was hidden
    bool focusPending_ = false;    // give it back once the window is active again
    bool visible_ = true;
    bool quitOnClose_ = false;
};

// Win32's ShowWindow on the application window.
void ShowWindow(TApplicationWindow& window, int command);
