// TIdentSettings: the ident server's window, its settings file, its tray icon and its responder, which answers ident queries.
#pragma once

#include "WinTypes.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;
class TSockets;
class TTaskIcon;
class TTrayMenu;
class TrayShell;
struct PortPair;
struct QueryOutcome;

// What a test chooses before the form is made (the settings are read while it is made).
struct IdentSettingsSetup
{
    QString settingsFile;             // empty: the program's own settings file
    TrayShell* trayShell = nullptr;   // null: the desktop's tray
    std::string port = "113";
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
    TTaskIcon* TaskIcon1 = nullptr;  // its Hint is the status text the tray shows as the tip

    // Bounds of serving. A connection that has sent nothing for IdleLimit is closed without
    // a reply; beyond ConnectionLimit connections the oldest is closed; when the descriptors
    // run out, accepting rests for AcceptPause.
    std::chrono::milliseconds IdleLimit{30000};
    std::chrono::milliseconds AcceptPause{100};
    std::size_t ConnectionLimit = 0;  // set from the descriptor limit at construction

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

    // Connections accepted and not yet closed.
    std::size_t ServedConnections() const { return connections_.size(); }
    // The logged-on user's name, or "user" when it cannot be had.
    static QString LoggedOnUserName();
    // The program's settings file: beside the program (its path with ".INI") when it can be
    // written there, else the same name in ~/.config/ident-server.
    static QString ProgramSettingsFile();
    // The settings file this form reads and writes.
    const QString& SettingsFile() const { return settingsFile_; }

    // ---- the menu of the tray icon and of the window (TrayMenu.h) ----
    TTrayMenu* TrayMenu1 = nullptr;
    // Right click on the tray icon, or on the window: the menu opens at that screen point.
    void TaskIcon1RightClick(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    // Before the menu shows: the check mark of Start at login from the autostart entry.
    void TrayMenu1Popup();
    void RestoreItemClick(QObject* Sender);      // as a left click on the tray icon
    void ActiveItemClick(QObject* Sender);       // as a click on the Active button
    void StartAtLoginItemClick(QObject* Sender); // writes or removes the autostart entry
    void ExitItemClick(QObject* Sender);         // as closing the window

private:
    void createTrayMenu();

private:
    using Clock = std::chrono::steady_clock;

    // What the component is doing for the responder when it reports a failure.
    enum class Activity { Serving, Starting, Accepting, Stopping };

    struct Connection
    {
        std::uint64_t order = 0;  // accept order, oldest first
        Clock::time_point lastHeard;
        std::string query;  // bytes received so far
    };

    void createControls(TrayShell& trayShell);
    void placeAtScreenCentre();

    void StartListening();
    void StopListening();
    void ListeningFailed(const std::string& Msg);
    // Takes one waiting connection; false when none was taken.
    bool AcceptConnection();
    void PauseAccepting();
    void ResumeAccepting();

    void Serve(SOCKET Socket, const QueryOutcome& outcome);
    void SendReply(SOCKET Socket, const std::optional<PortPair>& asked);
    void CloseConnection(SOCKET Socket);
    void CloseIdleConnections();

    Activity activity_ = Activity::Serving;
    bool acceptPaused_ = false;
    bool reportingFailure_ = false;
    std::map<SOCKET, Connection> connections_;
    std::map<std::uint64_t, SOCKET> acceptOrder_;
    std::uint64_t nextOrder_ = 0;
    QTimer* idleTimer_ = nullptr;
    QTimer* acceptTimer_ = nullptr;
    QString settingsFile_;
};
