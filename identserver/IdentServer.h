// TIdentSettings: the ident server's window, its settings file and its tray icon; it owns the responder that serves.
#pragma once

#include "identserver/ActiveLamp.h"
#include "identserver/TrayTip.h"
#include "identserver/router/RouterPortMapper.h"
#include "identserver/serving/IdentResponder.h"
#include "platform/messages/WinTypes.h"

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class DelayedSave;
class EditedIdentity;
class FileCalls;
class ListenRetry;
class LookupsWindowKeeper;
class OnlyConnectedHostsSetting;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class RecentLookupsWindow;
class RouterPortSetting;
class ServingSwitch;
class SettingsFile;
class TSockets;
class TTaskIcon;
class TTrayMenu;
class TrayTipKeeper;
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
    // The ways of asking the home router for port 113; null: the system's.
    RouterPortMapper::ProtocolMaker routerProtocols = nullptr;
    // The router's network, give-back and watcher; unset members: the system's.
    RouterPortMapper::Environment routerEnvironment{};
    FileCalls* fileCalls = nullptr; // the settings file's calls; null: the system's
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
    // Keeps outside port 113 of the home router open while RouterPort is on and the server active.
    RouterPortSetting* Router = nullptr;
    OnlyConnectedHostsSetting* OnlyConnected = nullptr; // "Answer only hosts I am connected to"
    DelayedSave* Saver = nullptr;                       // writes the settings a moment after the last change
    TrayTipKeeper* Tip = nullptr;                       // TaskIcon1's tip and picture, as the server goes

    // Handlers.
    void FormCreate();
    void FormDestroy(); // the end-of-run write
    void MyOnMinimize();
    void TaskIcon1Click(QObject* Sender);
    void AboutBtnClick(QObject* Sender);
    void ActiveBtnClick(QObject* Sender);
    // The component's events, served by the responder (bound by bindResponder); each forwards to it.
    void Sockets1SessionAvailable(TSockets* Sender, SOCKET Socket);
    void Sockets1DataAvailable(TSockets* Sender, SOCKET Socket);
    void Sockets1SessionClosed(TSockets* Sender, SOCKET Socket);
    void Sockets1ErrorOccurred(TSockets* Sender, SOCKET Socket, int Error, const std::string& Msg);

    // How long after the last change (Active toggled, User ID or System edited) the settings
    // are written, so that a lost display, a crash or a kill loses at most that much typing.
    static constexpr int SaveDelayMilliseconds = 1000;

    // The menu of the tray icon and of the window; its items act on this form.
    TTrayMenu* TrayMenu1 = nullptr;
    // Right click on the tray icon, or on the window: the menu opens at that screen point.
    void TaskIcon1RightClick(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

    // "Open port 113 on the router": on or off, kept in the settings file with the next save (key
    // RouterPort); the router is asked while it is on and the server active.
    void setRouterPort(bool on);
    // "Answer only hosts I am connected to" (setting OnlyConnectedHosts): the responder answers USERID only to a
    // host this user holds an established connection to, NO-USER to any other.
    bool onlyConnectedHosts() const;
    void setOnlyConnectedHosts(bool on);
    // Gives the router's port back and stops asking, waiting at most a second (the session's end).
    void releaseRouterPort();
    // Opens the window of the recent lookups (made the first time), or brings it forward.
    void showRecentLookups();
    // That window; null until it was first opened.
    RecentLookupsWindow* lookupsWindow() const;
    // The Active button's lamp: lit while serving, dark while not.
    const QIcon& litPicture() const { return lamp_->lit(); }
    const QIcon& darkPicture() const { return lamp_->dark(); }

private:
    void createControls(TrayShell& trayShell, WinSockApi& winsock);
    void createResponder();
    void createSwitch(const IdentSettingsSetup& setup);
    void createRouterPort(const IdentSettingsSetup& setup);
    // The menu, with the settings behind its items and the window's way into a late tray.
    void createTrayMenu();
    // From here on, each change of a setting starts (or restarts) the wait before its write.
    void watchChanges();
    // Writes the settings in one write; throws EIniFileException when it fails.
    void writeSettings() const;
    // The router is asked while RouterPort is on and the server active, else the port is given back.
    void updateRouterPort();
    // A lookup ended or the list was cleared: the tip and the window follow within a moment.
    void lookupsChanged();

    std::unique_ptr<SettingsFile> settings_;
    std::unique_ptr<ServingSwitch> servingSwitch_; // starts and stops the responder as ActiveBtn says
    std::unique_ptr<ActiveLamp> lamp_;             // the Active button's picture
    std::unique_ptr<LookupsWindowKeeper> lookupsWindow_;
    std::function<bool(char* buffer, DWORD* size)> userName_;
    EditedIdentity* identity_ = nullptr; // the edits' texts, kept as they change
};
