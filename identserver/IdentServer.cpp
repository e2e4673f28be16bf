// TIdentSettings: the window's layout and handlers, on the settings file, the tray tip, the menu, the serving switch
// and the settings beside them.
#include "identserver/IdentServer.h"

#include "identserver/About.h"
#include "identserver/ActiveLamp.h"
#include "identserver/DelayedSave.h"
#include "identserver/EditedIdentity.h"
#include "identserver/LateTray.h"
#include "identserver/LayoutFit.h"
#include "identserver/ListenRetry.h"
#include "identserver/LookupsWindowKeeper.h"
#include "identserver/OneLineValidator.h"
#include "identserver/OnlyConnectedHostsSetting.h"
#include "identserver/RouterPortSetting.h"
#include "identserver/ServerPictures.h"
#include "identserver/ServingSwitch.h"
#include "identserver/SettingsFile.h"
#include "identserver/SettingsLocation.h"
#include "identserver/TrayMenu.h"
#include "identserver/TrayTipKeeper.h"
#include "identserver/TrayTipState.h"
#include "identserver/serving/IdentResponder.h"
#include "identserver/serving/ResponderBinding.h"
#include "platform/desktop/UserName.h"
#include "platform/forms/Application.h"
#include "platform/forms/ApplicationWindow.h"
#include "platform/forms/FormLook.h"
#include "sockets/Sockets.h"
#include "taskicon/TaskIcon.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <utility>

namespace {

// A control of the stored layout: its member name as object name, its place, its hint (none when empty).
template <class Control>
Control* placed(Control* control, const char* name, const QRect& place, const QString& hint = QString())
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(place);
    control->setToolTip(hint);
    return control;
}

} // namespace

TIdentSettings::TIdentSettings(QWidget* parent, const IdentSettingsSetup& setup)
    : QWidget(parent), settings_(std::make_unique<SettingsFile>(
                           setup.settingsFile.isEmpty() ? programSettingsFile() : setup.settingsFile, setup.fileCalls)),
      userName_(setup.userName ? setup.userName : GetUserNameA)
{
    setObjectName(QStringLiteral("IdentSettings"));
    createControls(setup.trayShell != nullptr ? *setup.trayShell : systemTrayShell(),
                   setup.winsock != nullptr ? *setup.winsock : systemWinSock());
    Sockets1->Port = setup.port;
    createResponder();
    createSwitch(setup);
    createRouterPort(setup);
    // This window carries the program's taskbar presence; its minimize raises OnMinimize.
    Application().Handle().attach(*this);
    createTrayMenu();
    FormCreate();
    watchChanges();
}

TIdentSettings::~TIdentSettings()
{
    Application().guard([this] { FormDestroy(); });
    Application().OnMinimize = nullptr;
    Responder->lookups().OnChanged = nullptr; // the responder goes after this form's members
}

void TIdentSettings::createControls(TrayShell& trayShell, WinSockApi& winsock)
{
    setWindowTitle(QStringLiteral("Ident Server"));
    // Single fixed border; system menu, minimize and close, no maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(195, 110);
    setFont(DialogFont());
    setWindowIcon(windowPicture());
    PlaceAtScreenCentre(*this);

    ActiveBtn = placed(new QToolButton(this), "ActiveBtn", {5, 5, 90, 25},
                       QStringLiteral("When down, the server is active and listening"));
    ActiveBtn->setText(QStringLiteral("&Active"));    // Alt+A presses it, though it takes no focus
    lamp_ = std::make_unique<ActiveLamp>(*ActiveBtn); // lit while serving (createSwitch)
    ActiveBtn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ActiveBtn->setCheckable(true);
    ActiveBtn->setFocusPolicy(Qt::NoFocus); // a speed button never takes the focus

    AboutBtn =
        placed(new QPushButton(this), "AboutBtn", {100, 5, 90, 25}, QStringLiteral("Wanne know who made this tool?"));
    AboutBtn->setText(QStringLiteral("A&bout"));
    AboutBtn->setIcon(
        ButtonPicture(QStringLiteral(":/pictures/about.png"), QStringLiteral(":/pictures/about-disabled.png")));

    EditPanel = placed(new QFrame(this), "EditPanel", {5, 35, 185, 65});
    // Outer bevel lowered, inner raised: an etched frame.
    EditPanel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    EditPanel->setLineWidth(1);
    EditPanel->setMidLineWidth(0);

    const QFont labelFont = storedLabelFont();
    Label1 = new QLabel(QStringLiteral("&User ID:"), EditPanel);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(5, 13);
    Label2 = new QLabel(QStringLiteral("&System:"), EditPanel);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(5, 37);
    // The stored black is the text colour of a light desktop: the labels take the palette's,
    // so they stay readable on a dark one.
    for (QLabel* label : {Label1, Label2})
        label->setFont(labelFont);

    UserIDEdit = placed(new QLineEdit(EditPanel), "UserIDEdit", {60, 10, 116, 21},
                        QStringLiteral("Your User ID, defaults to your login name"));
    SystemEdit = placed(new QLineEdit(EditPanel), "SystemEdit", {60, 35, 116, 21},
                        QStringLiteral("Type of system, for IRC leave this to UNIX"));
    // A line break or NUL would end the reply early: the fields never hold one; the System is a
    // reply's field of its own, which a colon in it would end early.
    makeReplyFieldEdit(*UserIDEdit);
    makeReplyFieldEdit(*SystemEdit, QStringLiteral(":"));
    fitToTheStyle({*this, *ActiveBtn, *AboutBtn, *EditPanel, *Label1, *Label2, *UserIDEdit, *SystemEdit});

    // Each label's mnemonic goes to its edit; sized once it has its buddy, which takes the '&'
    // out of the text shown (sized before, the label would reach under its edit).
    Label1->setBuddy(UserIDEdit);
    Label2->setBuddy(SystemEdit);
    Label1->adjustSize();
    Label2->adjustSize();

    // Tab order: AboutBtn, then the panel's UserIDEdit and SystemEdit.
    setTabOrder(AboutBtn, UserIDEdit);
    setTabOrder(UserIDEdit, SystemEdit);

    TaskIcon1 = new TTaskIcon(this, trayShell);
    TaskIcon1->setObjectName(QStringLiteral("TaskIcon1"));
    TaskIcon1->SetEnabled(false);
    TaskIcon1->SetTaskIconID(0);
    Tip = new TrayTipKeeper(
        *TaskIcon1,
        [this](TrayTip::State& state) {
            addServerState(state, *Retry, servingSwitch_->listeningPort(), *Router, Responder->lookups());
        },
        this);
    TaskIcon1->OnClick = [this](QObject* sender) { Application().guard([this, sender] { TaskIcon1Click(sender); }); };

    Sockets1 = new TSockets(this, winsock);
    Sockets1->setObjectName(QStringLiteral("Sockets1"));
    Sockets1->Port = "113";
    Sockets1->MaximumReceiveLength = 8192;

    connect(ActiveBtn, &QToolButton::clicked, this,
            [this] { Application().guard([this] { ActiveBtnClick(ActiveBtn); }); });
    connect(AboutBtn, &QPushButton::clicked, this,
            [this] { Application().guard([this] { AboutBtnClick(AboutBtn); }); });
}

void TIdentSettings::createResponder()
{
    Responder = new IdentResponder(*Sockets1, this);
    Responder->setObjectName(QStringLiteral("Responder"));
    bindResponder(*Sockets1, *Responder);
    // While serving, the tip says (under the start's texts) when lookups get the error.
    identity_ = new EditedIdentity(
        *UserIDEdit, *SystemEdit, [this](const QString& noUser) { Tip->setNoUser(noUser); }, this);
    Responder->OnIdentity = [this] { return identity_->identity(); };
    Responder->OnFailure = [this](int Error, const std::string& Msg) { servingSwitch_->servingFailed(Error, Msg); };
    lookupsWindow_ = std::make_unique<LookupsWindowKeeper>(Responder->lookups(), windowIcon());
    Responder->lookups().OnChanged = [this] { lookupsChanged(); };
}

void TIdentSettings::createRouterPort(const IdentSettingsSetup& setup)
{
    Router = new RouterPortSetting(Sockets1->Port, setup.routerProtocols, setup.routerEnvironment, *settings_, this);
    Router->OnStatusChanged = [this] {
        TrayMenu1->setRouterStatus(Router->statusLines());
        Tip->refresh(); // the router answers at any time: the tip shows it at once
    };
    Router->OnLeftoverChanged = [this] {
        if (Router->keepLeftover())
            Saver->saveNow(); // on the disk at once: a kill from now on leaves its record
    };
}

// ---- settings, start-up and the tray ----

void TIdentSettings::FormCreate()
{
    Application().OnMinimize = [this] { MyOnMinimize(); };
    const SettingsFile::Values stored = settings_->read(userName_);
    ActiveBtn->setChecked(stored.active); // raises no click
    UserIDEdit->setText(stored.userId);
    SystemEdit->setText(stored.system); // the validator takes out what a reply cannot carry
    if (SystemEdit->text() != stored.system)
        Application().MessageDlg(QStringLiteral("The System in %1 held a colon, which would end its field in a "
                                                "reply; it is used without: \"%2\".")
                                     .arg(settings_->fileName(), SystemEdit->text()),
                                 TMsgDlgType::mtInformation);
    Router->readStored(); // what an earlier run may have left on a router goes back first
    TrayMenu1->setRouterPort(Router->on());
    OnlyConnected->readStored();
    servingSwitch_->startAutomatically();
    if (ActiveBtn->isChecked())
        MyOnMinimize(); // serving, or waiting for the port: start in the tray, the window never shows
}

void TIdentSettings::FormDestroy()
{
    // The responder goes on until the form is gone.
    Saver->stop();
    Router->release(); // what the router may still hold is known only after this
    Router->keepLeftover();
    writeSettings();
}

void TIdentSettings::writeSettings() const
{
    settings_->save({servingSwitch_->storedActive(), UserIDEdit->text(), SystemEdit->text()});
}

void TIdentSettings::watchChanges()
{
    Saver = new DelayedSave(
        std::chrono::milliseconds(SaveDelayMilliseconds), [this] { writeSettings(); }, this);
    const auto saveSoon = [this] { Saver->changed(); };
    connect(ActiveBtn, &QToolButton::toggled, this, saveSoon);
    connect(UserIDEdit, &QLineEdit::textChanged, this, saveSoon);
    connect(SystemEdit, &QLineEdit::textChanged, this, saveSoon);
}

void TIdentSettings::MyOnMinimize()
{
    TaskIcon1->SetEnabled(true);
    if (!TaskIcon1->Enabled()) {
        // No tray to hide in: the window stays on the taskbar, minimized, so it can come back.
        setWindowState(windowState() | Qt::WindowMinimized);
        return;
    }
    ShowWindow(Application().Handle(), SW_HIDE);
    Application().ShowMainForm = false;
    hide();
}

void TIdentSettings::TaskIcon1Click(QObject* /*Sender*/)
{
    ShowWindow(Application().Handle(), SW_SHOW);
    Application().Restore();
    Application().ShowMainForm = true;
    TaskIcon1->SetEnabled(false);
    show();
    raise();
    activateWindow();
}

void TIdentSettings::AboutBtnClick(QObject* /*Sender*/)
{
    identserver::TAboutForm about(this); // exists only while shown
    about.exec();
}

// ---- start and stop ----

void TIdentSettings::ActiveBtnClick(QObject* /*Sender*/)
{
    servingSwitch_->switchServing();
    updateRouterPort();
}

void TIdentSettings::createSwitch(const IdentSettingsSetup& setup)
{
    Retry = new ListenRetry(setup.retryInterval, setup.retryPeriod, this);
    Retry->setObjectName(QStringLiteral("Retry"));
    ServingSwitch::Window window;
    window.click = [this] { ActiveBtnClick(this); };
    window.showStatus = [this](bool active) {
        Tip->setStatus(active, UserIDEdit->text(), SystemEdit->text());
        lamp_->show(active);
    };
    window.comeBack = [this] { TaskIcon1Click(this); };
    window.followRouter = [this] { updateRouterPort(); };
    servingSwitch_ = std::make_unique<ServingSwitch>(*ActiveBtn, *UserIDEdit, *SystemEdit, *Sockets1, *Responder,
                                                     *Retry, std::move(window));
}

// ---- the tray tip's lines and the recent lookups ----

void TIdentSettings::lookupsChanged()
{
    // On the serving path: only timers are started here, the texts are made when they show.
    Tip->lookupsChanged();
    lookupsWindow_->lookupsChanged();
}

void TIdentSettings::showRecentLookups()
{
    lookupsWindow_->show();
}

RecentLookupsWindow* TIdentSettings::lookupsWindow() const
{
    return lookupsWindow_->window();
}

// ---- the router's port 113 ----

void TIdentSettings::setRouterPort(bool on)
{
    Router->choose(on);
    TrayMenu1->setRouterPort(on);
    updateRouterPort();
    Saver->changed(); // written with the next save
}

// ---- answering only hosts this user is connected to ----

bool TIdentSettings::onlyConnectedHosts() const
{
    return OnlyConnected->on();
}

void TIdentSettings::setOnlyConnectedHosts(bool on)
{
    OnlyConnected->setOn(on);
}

void TIdentSettings::releaseRouterPort()
{
    Router->release();
}

void TIdentSettings::updateRouterPort()
{
    Router->follow(ActiveBtn->isChecked());
}

// ---- the component's events, served by the responder ----

void TIdentSettings::Sockets1SessionAvailable(TSockets* /*Sender*/, SOCKET Socket)
{
    Responder->sessionAvailable(Socket);
}

void TIdentSettings::Sockets1DataAvailable(TSockets* /*Sender*/, SOCKET Socket)
{
    Responder->dataAvailable(Socket);
}

void TIdentSettings::Sockets1SessionClosed(TSockets* /*Sender*/, SOCKET Socket)
{
    Responder->sessionClosed(Socket);
}

void TIdentSettings::Sockets1ErrorOccurred(TSockets* /*Sender*/, SOCKET Socket, int Error, const std::string& Msg)
{
    Responder->errorOccurred(Socket, Error, Msg);
}

// ---- the menu of the tray icon and of the window ----

void TIdentSettings::createTrayMenu()
{
    TTrayMenu::Actions actions;
    actions.restore = [this] { TaskIcon1Click(TaskIcon1); };
    actions.showRecentLookups = [this] { showRecentLookups(); };
    actions.clickActive = [this] {
        ActiveBtn->click(); // toggles the button and runs ActiveBtnClick, refusal included
        TrayMenu1->setActive(ActiveBtn->isChecked());
    };
    actions.setRouterPort = [this](bool on) { setRouterPort(on); }; // a failed write of the setting is shown
    actions.setOnlyConnectedHosts = [this](bool on) { setOnlyConnectedHosts(on); };
    // The program ends as when the window is closed: the settings are written at the end.
    actions.exit = [this] { close(); };
    TrayMenu1 = new TTrayMenu(this, std::move(actions));
    TrayMenu1->setActive(ActiveBtn->isChecked());
    connect(ActiveBtn, &QToolButton::toggled, TrayMenu1, &TTrayMenu::setActive);
    OnlyConnected = new OnlyConnectedHostsSetting(
        *Responder, *settings_, *TrayMenu1, [this] { Saver->changed(); }, this); // written with the next save
    new LateTray(*this, *TaskIcon1, *TrayMenu1, [this] { MyOnMinimize(); });
    TaskIcon1->SetPopupMenu(TrayMenu1);
    TaskIcon1->OnRightClick = [this](QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                                     int y) { TaskIcon1RightClick(sender, button, shift, x, y); };
    TrayMenu1->openOnRightClicksOf(*this);
}

void TIdentSettings::TaskIcon1RightClick(QObject* /*Sender*/, Qt::MouseButton /*Button*/,
                                         Qt::KeyboardModifiers /*Shift*/, int X, int Y)
{
    TrayMenu1->popupAt(QPoint(X, Y));
}
