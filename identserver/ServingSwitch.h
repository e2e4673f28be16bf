// ServingSwitch: the responder started and stopped as the Active button says; the start from the settings tries a
// busy port again quietly while the retrying lasts.
#pragma once

#include <functional>
#include <string>

class IdentResponder;
class ListenRetry;
class QAbstractButton;
class QLineEdit;
class TSockets;

class ServingSwitch
{
public:
    // What the switch asks of the window it serves.
    struct Window
    {
        std::function<void()> click;                 // ActiveBtnClick, as the button's click raises it
        std::function<void(bool active)> showStatus; // the tip's status line: serving, or not active
        std::function<void()> comeBack;              // the window back from the tray
        std::function<void()> followRouter;          // the router's port follows the button
    };

    ServingSwitch(QAbstractButton& active, const QLineEdit& userId, const QLineEdit& system, TSockets& sockets,
                  IdentResponder& responder, ListenRetry& retry, Window window);

    // The work of ActiveBtnClick before the router hears of it: start or stop serving as the button now says; an
    // empty User ID or System is refused with its box and the button released.
    void switchServing();
    // The start from the settings (and each try again while the port is busy): a failure to listen there leaves
    // the stored Active as it was.
    void startAutomatically();
    // A failure of listening: shown with what to do, and the button released; at a start from the settings, a busy
    // port is tried again quietly instead, while the retrying lasts.
    void servingFailed(int Error, const std::string& Msg);

    // What the settings keep as Active: the button, or on after a start from the settings that could not listen,
    // until the user changes the button.
    bool storedActive() const;
    // The port the component tried to listen on.
    int listeningPort() const;

private:
    // Starts serving; false when nothing listens afterwards.
    bool startServing();
    void retryListening();

    QAbstractButton& active_;
    const QLineEdit& userId_;
    const QLineEdit& system_;
    TSockets& sockets_;
    IdentResponder& responder_;
    ListenRetry& retry_;
    Window window_;
    bool automaticStart_ = false;
    bool keepStoredActive_ = false;
};
