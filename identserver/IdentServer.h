// TIdentSettings: the ident server's window, its settings file and its tray icon; it owns the responder that serves.
#pragma once

#include "identserver/IdentResponder.h"
#include "platform/messages/WinTypes.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>

class ListenRetry;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TSockets;
class TTaskIcon;
class TTrayMenu;
class TrayShell;
class WinSockApi;

// What a test chooses before the form is made (the settings are read while it is made).
struct IdentSettingsSetup
{
    QString settingsFile;           // empty: the program's own settings file
    TrayShell* trayShell = nullptr; // null: the desktop's tray
    std::string port = "113";
    WinSockApi* winsock = nullptr; // null: the system's
    // Asks for the logged-on user's name as GetUserNameA does; null: GetUserNameA itself.
    std::function<bool(char* buffer, DWORD* size)> userName = nullptr;
    // While the port is busy at a start from the settings: a try every retryInterval, for retryPeriod.
    std::chrono::milliseconds retryInterval = std::chrono::seconds(5);
    std::chrono::milliseconds retryPeriod = std::chrono::minutes(5);
};

class TIdentSettings : public QWidget
{
public:
    // Builds the stored layout and runs FormCreate.
    explicit TIdentSettings(QWidget* parent = nullptr, const IdentSettingsSetup& setup = {});
    // Runs FormDestroy; a failed write is shown and the form goes all the same.
    ~TIdentSettings() override;

    // Controls, each with its member name as object name.
    QToolButton* ActiveBtn = nullptr;
    QPushButton* AboutBtn = nullptr;
    QFrame* EditPanel = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* UserIDEdit = nullptr;
    QLineEdit* SystemEdit = nullptr;
    TSockets* Sockets1 = nullptr;
    TTaskIcon* TaskIcon1 = nullptr;      // its Hint is the status text the tray shows as the tip
    IdentResponder* Responder = nullptr; // serves through Sockets1
    ListenRetry* Retry = nullptr;        // tries again while the port is busy at a start from the settings

    // Handlers.
    void FormCreate();
    void FormDestroy();
    void MyOnMinimize();
    void TaskIcon1Click(QObject* Sender);
    void AboutBtnClick(QObject* Sender);
    void ActiveBtnClick(QObject* Sender);
    void Sockets1SessionAvailable(TSockets* Sender, SOCKET Socket);
    void Sockets1DataAvailable(TSockets* Sender, SOCKET Socket);
    void Sockets1SessionClosed(TSockets* Sender, SOCKET Socket);
    void Sockets1ErrorOccurred(TSockets* Sender, SOCKET Socket, int Error, const std::string& Msg);

    // The program's settings file: beside the program (its path with ".INI") when it can be
    // written there, else the same name in ~/.config/ident-server.
    static QString ProgramSettingsFile();
    // The settings file this form reads and writes.
    const QString& SettingsFile() const { return settingsFile_; }

    // The menu of the tray icon and of the window; its items' handlers are its own.
    TTrayMenu* TrayMenu1 = nullptr;
    // Right click on the tray icon, or on the window: the menu opens at that screen point.
    void TaskIcon1RightClick(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

private:
    void createTrayMenu();
    void createControls(TrayShell& trayShell, WinSockApi& winsock);
    void placeAtScreenCentre();
    void createResponder();

    // Starts serving; false when nothing listens afterwards.
    bool StartServing();
    // The start from the settings, and each try again while the port is busy: a failure to listen
    // there leaves the stored Active as it was.
    void StartAutomatically();
    void RetryListening();
    // A failure of listening: shown with what to do, and the button released; at a start from the
    // settings, a busy port is tried again quietly instead, while the retrying lasts.
    void ServingFailed(int Error, const std::string& Msg);
    // The port the component tried to listen on, for the advice.
    int ListeningPort() const;
    // Sets the tray tip: the status line, then a line for each thing in progress.
    void UpdateTip(const QString& status);
    // The logged-on user's name, or "user" when it cannot be had.
    QString LoggedOnUserName() const;

    QString settingsFile_;
    std::function<bool(char* buffer, DWORD* size)> userName_;
    bool automaticStart_ = false;
    // The start from the settings could not listen: Active=1 is written all the same, until the
    // user changes the button.
    bool keepStoredActive_ = false;
    IdentResponder::Identity identity_; // the edits' texts, kept as they change
};
