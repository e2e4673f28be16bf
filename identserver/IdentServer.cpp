// TIdentSettings: the window's layout and handlers, on the settings file, the tray tip, the menu and the serving
// switch.
#include "identserver/IdentServer.h"

#include "identserver/About.h"
#include "identserver/DelayedSave.h"
#include "identserver/ListenRetry.h"
#include "identserver/OneLineValidator.h"
#include "identserver/RecentLookupsWindow.h"
#include "identserver/RouterPortSetting.h"
#include "identserver/ServerPictures.h"
#include "identserver/ServingSwitch.h"
#include "identserver/SettingsFile.h"
#include "identserver/SettingsLocation.h"
#include "identserver/TrayMenu.h"
#include "identserver/TrayTipKeeper.h"
#include "identserver/router/RouterLeftover.h"
#include "identserver/serving/IdentResponder.h"
#include "identserver/serving/ResponderBinding.h"
#include "platform/desktop/UserName.h"
#include "platform/forms/Application.h"
#include "platform/forms/ApplicationWindow.h"
#include "platform/forms/FormLook.h"
#include "protocol/IdentProtocol.h"
#include "sockets/Sockets.h"
#include "taskicon/TaskIcon.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

std::string bytesOf(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

// A control of the stored layout: its member name as object name, its place, its hint (none when empty).
template <class Control>
Control* placed(Control* control, const char* name, const QRect& place, const QString& hint = QString())
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(place);
    control->setToolTip(hint);
    return control;
}

// The labels' font: "Arial", 10 points (13 pixels).
QFont pixelFont(const QString& family, int pixels)
{
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

// The stored heights of the buttons and the edits.
constexpr int storedButtonHeight = 25;
constexpr int storedEditHeight = 21;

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
    Application().Guard([this] { FormDestroy(); });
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
    ActiveBtn->setText(QStringLiteral("&Active")); // Alt+A presses it, though it takes no focus
    litPicture_ = activeLampPicture(true);
    darkPicture_ = activeLampPicture(false);
    ActiveBtn->setIcon(darkPicture_); // lit while serving (createSwitch)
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

    // Arial's own hint, not the form's sans-serif one: with it the font configuration would put
    // its wider sans-serif face in Arial's place rather than a face of Arial's widths.
    QFont labelFont = pixelFont(QStringLiteral("Arial"), 13);
    labelFont.setStyleHint(QFont::AnyStyle);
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
    // A line break or NUL would end the reply early: the fields never hold one.
    UserIDEdit->setValidator(new OneLineValidator(UserIDEdit));
    // The System is a reply's field of its own: a colon in it would end it early.
    SystemEdit->setValidator(new OneLineValidator(SystemEdit, QStringLiteral(":")));
    // An empty field says in itself what serving makes of it.
    UserIDEdit->setPlaceholderText(QStringLiteral("none: lookups get an error"));
    SystemEdit->setPlaceholderText(QStringLiteral("none: lookups get an error"));
    // Values of any length, not the edits' default 32,767 characters.
    UserIDEdit->setMaxLength(std::numeric_limits<int>::max());
    SystemEdit->setMaxLength(std::numeric_limits<int>::max());
    fitToTheStyle();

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
        *TaskIcon1, [this](TrayTip::State& state) { fillTip(state); }, this);
    TaskIcon1->OnClick = [this](QObject* sender) { Application().Guard([this, sender] { TaskIcon1Click(sender); }); };
    TaskIcon1->OnTrayAvailable = [this](QObject*) { Application().Guard([this] { trayAppeared(); }); };

    Sockets1 = new TSockets(this, winsock);
    Sockets1->setObjectName(QStringLiteral("Sockets1"));
    Sockets1->Port = "113";
    Sockets1->MaximumReceiveLength = 8192;

    connect(ActiveBtn, &QToolButton::clicked, this,
            [this] { Application().Guard([this] { ActiveBtnClick(ActiveBtn); }); });
    connect(AboutBtn, &QPushButton::clicked, this,
            [this] { Application().Guard([this] { AboutBtnClick(AboutBtn); }); });
}

void TIdentSettings::fitToTheStyle()
{
    // The stored sizes where the style and fonts fit in them (the default style, at any scale);
    // taller where a style's frames or padding need more, the rows below moving down by as much.
    const int buttonGrowth =
        std::max({storedButtonHeight, ActiveBtn->minimumSizeHint().height(), AboutBtn->minimumSizeHint().height()}) -
        storedButtonHeight;
    const int editGrowth =
        std::max({storedEditHeight, UserIDEdit->minimumSizeHint().height(), SystemEdit->minimumSizeHint().height()}) -
        storedEditHeight;
    if (buttonGrowth == 0 && editGrowth == 0)
        return;
    ActiveBtn->resize(ActiveBtn->width(), storedButtonHeight + buttonGrowth);
    AboutBtn->resize(AboutBtn->width(), storedButtonHeight + buttonGrowth);
    const int editHeight = storedEditHeight + editGrowth;
    UserIDEdit->resize(UserIDEdit->width(), editHeight);
    SystemEdit->move(SystemEdit->x(), SystemEdit->y() + editGrowth);
    SystemEdit->resize(SystemEdit->width(), editHeight);
    // Each label stays centred on its edit.
    Label1->move(Label1->x(), Label1->y() + editGrowth / 2);
    Label2->move(Label2->x(), Label2->y() + editGrowth + editGrowth / 2);
    EditPanel->setGeometry(EditPanel->x(), EditPanel->y() + buttonGrowth, EditPanel->width(),
                           EditPanel->height() + 2 * editGrowth);
    setFixedSize(width(), height() + buttonGrowth + 2 * editGrowth);
    PlaceAtScreenCentre(*this);
}

void TIdentSettings::createResponder()
{
    Responder = new IdentResponder(*Sockets1, this);
    Responder->setObjectName(QStringLiteral("Responder"));
    bindResponder(*Sockets1, *Responder);
    // The edits' texts as a reply names them, converted when they change rather than per reply.
    const auto keepIdentity = [this] {
        identity_ = IdentResponder::Identity{bytesOf(SystemEdit->text()), bytesOf(UserIDEdit->text())};
        // While serving, the tip says (under the start's texts) when lookups get the error.
        Tip->setNoUser(noUserReason());
    };
    keepIdentity();
    connect(SystemEdit, &QLineEdit::textChanged, this, keepIdentity);
    connect(UserIDEdit, &QLineEdit::textChanged, this, keepIdentity);
    Responder->OnIdentity = [this] { return identity_; };
    Responder->OnFailure = [this](int Error, const std::string& Msg) { servingSwitch_->servingFailed(Error, Msg); };
    Responder->lookups().OnChanged = [this] { lookupsChanged(); };
}

void TIdentSettings::createRouterPort(const IdentSettingsSetup& setup)
{
    Router = new RouterPortSetting(Sockets1->Port, setup.routerProtocols, setup.routerEnvironment, this);
    Router->OnStatusChanged = [this] {
        TrayMenu1->setRouterStatus(Router->statusLines());
        Tip->refresh(); // the router answers at any time: the tip shows it at once
    };
    Router->OnLeftoverChanged = [this] {
        if (keepRouterLeftover())
            Saver->saveNow(); // on the disk at once: a kill from now on leaves its record
    };
}

bool TIdentSettings::keepRouterLeftover()
{
    const QString value = Router->leftover();
    if (value == routerLeftover_)
        return false;
    routerLeftover_ = value; // once there, the key stays, empty when nothing is left
    settings_->setText(RouterLeftover::key(), value);
    return true;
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
    Router->setOn(settings_->read(SettingsFile::RouterPort));
    TrayMenu1->setRouterPort(Router->on());
    // What an earlier run may have left on a router goes back before anything is asked.
    routerLeftover_ = settings_->readText(RouterLeftover::key());
    Router->giveBackLeftover(routerLeftover_);
    Responder->onlyConnectedHosts = settings_->read(SettingsFile::OnlyConnectedHosts);
    TrayMenu1->setOnlyConnectedHosts(Responder->onlyConnectedHosts);
    servingSwitch_->startAutomatically();
    if (ActiveBtn->isChecked())
        MyOnMinimize(); // serving, or waiting for the port: start in the tray, the window never shows
}

void TIdentSettings::FormDestroy()
{
    // The responder goes on until the form is gone.
    Saver->stop();
    Router->release(); // what the router may still hold is known only after this
    keepRouterLeftover();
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

bool TIdentSettings::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        if (TrayMenu1 != nullptr)
            updateRestoreItem();
        break;
    default:
        break;
    }
    return handled;
}

void TIdentSettings::updateRestoreItem()
{
    TrayMenu1->setRestorable(!isVisible() || isMinimized());
}

void TIdentSettings::trayAppeared()
{
    // Still minimized on the taskbar for want of a tray (a start to the tray, or a minimize,
    // before the panel came up): into the tray now, as it was meant to go.
    if (isMinimized() && !TaskIcon1->Enabled())
        MyOnMinimize();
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
        // The button's lamp is lit while the server listens, whatever the button's own state (it
        // is down, and the lamp dark, while a busy port is tried again).
        ActiveBtn->setIcon(active ? litPicture_ : darkPicture_);
    };
    window.comeBack = [this] { TaskIcon1Click(this); };
    window.followRouter = [this] { updateRouterPort(); };
    servingSwitch_ = std::make_unique<ServingSwitch>(*ActiveBtn, *UserIDEdit, *SystemEdit, *Sockets1, *Responder,
                                                     *Retry, std::move(window));
}

// ---- the tray tip's lines and the recent lookups ----

void TIdentSettings::fillTip(TrayTip::State& state) const
{
    if (Retry->retrying()) {
        state.busyPort = servingSwitch_->listeningPort();
        state.retrySeconds = static_cast<int>((Retry->interval().count() + 999) / 1000);
    }
    state.routerLines = Router->statusLines();
    const RecentLookups& lookups = Responder->lookups();
    if (!lookups.empty())
        state.lastLookup = TrayTip::LastLookup{lookups.at(0).time, lookups.at(0).address};
}

QString TIdentSettings::noUserReason() const
{
    if (NamesUser(identity_.system, identity_.userId))
        return {};
    return identity_.userId.empty() ? QStringLiteral("No User ID") : QStringLiteral("No System");
}

void TIdentSettings::lookupsChanged()
{
    // On the serving path: only timers are started here, the texts are made when they show.
    Tip->lookupsChanged();
    if (lookupsWindow_)
        lookupsWindow_->lookupsChanged();
}

void TIdentSettings::showRecentLookups()
{
    if (!lookupsWindow_) {
        lookupsWindow_ = std::make_unique<RecentLookupsWindow>(Responder->lookups());
        lookupsWindow_->setWindowIcon(windowIcon());
    }
    lookupsWindow_->show();
    lookupsWindow_->raise();
    lookupsWindow_->activateWindow();
}

// ---- the router's port 113 ----

void TIdentSettings::setRouterPort(bool on)
{
    Router->setOn(on);
    TrayMenu1->setRouterPort(on);
    updateRouterPort();
    settings_->set(SettingsFile::RouterPort, on);
    Saver->changed(); // written with the next save
}

// ---- answering only hosts this user is connected to ----

bool TIdentSettings::onlyConnectedHosts() const
{
    return Responder->onlyConnectedHosts;
}

void TIdentSettings::setOnlyConnectedHosts(bool on)
{
    Responder->onlyConnectedHosts = on;
    TrayMenu1->setOnlyConnectedHosts(on);
    settings_->set(SettingsFile::OnlyConnectedHosts, on);
    Saver->changed(); // written with the next save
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
    // Whether the kernel tells which hosts are connected, asked the first time the menu opens.
    connect(TrayMenu1, &QMenu::aboutToShow, this,
            [this] { TrayMenu1->setOnlyConnectedHostsWork(Responder->connectedHostsWork()); });
    // Restore while there is something to restore: kept as the window shows, hides and
    // minimizes, and looked at again as the menu opens.
    connect(TrayMenu1, &QMenu::aboutToShow, this, [this] { updateRestoreItem(); });
    updateRestoreItem();
    TaskIcon1->SetPopupMenu(TrayMenu1);
    TaskIcon1->OnRightClick = [this](QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                                     int y) { TaskIcon1RightClick(sender, button, shift, x, y); };
    // The window's own right click (its panel, labels and buttons) opens the same menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QPoint screen = mapToGlobal(at);
        TaskIcon1RightClick(this, Qt::RightButton, Qt::NoModifier, screen.x(), screen.y());
    });
}

void TIdentSettings::TaskIcon1RightClick(QObject* /*Sender*/, Qt::MouseButton /*Button*/,
                                         Qt::KeyboardModifiers /*Shift*/, int X, int Y)
{
    TrayMenu1->popupAt(QPoint(X, Y));
}
