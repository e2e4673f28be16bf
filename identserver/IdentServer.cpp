// TIdentSettings: the window's controls, settings and tray behaviour; the responder's handlers forward to it.
#include "identserver/IdentServer.h"

#include "identserver/About.h"
#include "identserver/ListenAdvice.h"
#include "identserver/ListenRetry.h"
#include "identserver/OneLineValidator.h"
#include "identserver/RecentLookupsWindow.h"
#include "identserver/SettingsFile.h"
#include "identserver/SettingsLocation.h"
#include "identserver/TrayMenu.h"
#include "identserver/TrayTip.h"
#include "identserver/serving/IdentResponder.h"
#include "identserver/serving/ResponderBinding.h"
#include "platform/desktop/UserName.h"
#include "platform/forms/Application.h"
#include "platform/forms/ApplicationWindow.h"
#include "platform/forms/FormLook.h"
#include "platform/forms/IniFile.h"
#include "platform/winsock/SocketAddress.h"
#include "platform/winsock/WinSockErrors.h"
#include "sockets/Sockets.h"
#include "taskicon/TaskIcon.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QtEndian>

#include <array>
#include <cstdio>
#include <utility>

namespace {

std::string bytesOf(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

// The labels' font: "Arial", 10 points (13 pixels).
QFont pixelFont(const QString& family, int pixels)
{
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

QIcon windowPicture()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/pictures/ident-server-16.png"));
    icon.addFile(QStringLiteral(":/pictures/ident-server-32.png"));
    return icon;
}

// The sizes trays draw their icons at.
constexpr int traySizes[] = {16, 22, 24, 32, 48};

QIcon servingTrayPicture()
{
    QIcon icon = windowPicture();
    icon.addFile(QStringLiteral(":/pictures/ident-server-48.png"));
    return icon;
}

// The serving picture greyed, as the desktop's style greys a disabled control's, at each tray
// size: trays draw an icon's normal pictures only.
QIcon notServingTrayPicture(const QIcon& serving)
{
    QIcon icon;
    for (const int size : traySizes)
        icon.addPixmap(serving.pixmap(QSize(size, size), QIcon::Disabled));
    return icon;
}

constexpr int lastLookupDelayMs = 500;

} // namespace

TIdentSettings::TIdentSettings(QWidget* parent, const IdentSettingsSetup& setup)
    : QWidget(parent), settings_(std::make_unique<SettingsFile>(
                           setup.settingsFile.isEmpty() ? ProgramSettingsFile() : setup.settingsFile, setup.fileCalls)),
      userName_(setup.userName ? setup.userName : GetUserNameA)
{
    setObjectName(QStringLiteral("IdentSettings"));
    createControls(setup.trayShell != nullptr ? *setup.trayShell : systemTrayShell(),
                   setup.winsock != nullptr ? *setup.winsock : systemWinSock());
    Sockets1->Port = setup.port;
    createResponder();
    lastLookupTimer_.setSingleShot(true);
    lastLookupTimer_.setInterval(lastLookupDelayMs);
    connect(&lastLookupTimer_, &QTimer::timeout, this, [this] { ShowLastLookup(); });
    Retry = new ListenRetry(setup.retryInterval, setup.retryPeriod, this);
    Retry->setObjectName(QStringLiteral("Retry"));
    Retry->OnAttempt = [this] { Application().Guard([this] { RetryListening(); }); };
    createPortMapper(setup.routerProtocols);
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
    Responder->Lookups().OnChanged = nullptr; // the responder goes after this form's members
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
    placeAtScreenCentre();

    ActiveBtn = new QToolButton(this);
    ActiveBtn->setObjectName(QStringLiteral("ActiveBtn"));
    ActiveBtn->setGeometry(5, 5, 90, 25);
    ActiveBtn->setText(QStringLiteral("Active"));
    ActiveBtn->setIcon(QIcon(QStringLiteral(":/pictures/active.png")));
    ActiveBtn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ActiveBtn->setCheckable(true);
    ActiveBtn->setFocusPolicy(Qt::NoFocus); // a speed button never takes the focus
    ActiveBtn->setToolTip(QStringLiteral("When down, the server is active and listening"));

    AboutBtn = new QPushButton(this);
    AboutBtn->setObjectName(QStringLiteral("AboutBtn"));
    AboutBtn->setGeometry(100, 5, 90, 25);
    AboutBtn->setText(QStringLiteral("About"));
    AboutBtn->setIcon(
        ButtonPicture(QStringLiteral(":/pictures/about.png"), QStringLiteral(":/pictures/about-disabled.png")));
    AboutBtn->setToolTip(QStringLiteral("Wanne know who made this tool?"));

    EditPanel = new QFrame(this);
    EditPanel->setObjectName(QStringLiteral("EditPanel"));
    EditPanel->setGeometry(5, 35, 185, 65);
    // Outer bevel lowered, inner raised: an etched frame.
    EditPanel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    EditPanel->setLineWidth(1);
    EditPanel->setMidLineWidth(0);

    const QFont labelFont = pixelFont(QStringLiteral("Arial"), 13);
    Label1 = new QLabel(QStringLiteral("User ID:"), EditPanel);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(5, 13);
    Label2 = new QLabel(QStringLiteral("System:"), EditPanel);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(5, 37);
    for (QLabel* label : {Label1, Label2}) {
        label->setFont(labelFont);
        QPalette black = label->palette();
        black.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(black);
        label->adjustSize();
    }

    UserIDEdit = new QLineEdit(EditPanel);
    UserIDEdit->setObjectName(QStringLiteral("UserIDEdit"));
    UserIDEdit->setGeometry(60, 10, 116, 21);
    UserIDEdit->setToolTip(QStringLiteral("Your User ID, defaults to your login name"));

    SystemEdit = new QLineEdit(EditPanel);
    SystemEdit->setObjectName(QStringLiteral("SystemEdit"));
    SystemEdit->setGeometry(60, 35, 116, 21);
    SystemEdit->setToolTip(QStringLiteral("Type of system, for IRC leave this to UNIX"));
    // A line break or NUL would end the reply early: the fields never hold one.
    UserIDEdit->setValidator(new OneLineValidator(UserIDEdit));
    SystemEdit->setValidator(new OneLineValidator(SystemEdit));

    // Tab order: AboutBtn, then the panel's UserIDEdit and SystemEdit.
    setTabOrder(AboutBtn, UserIDEdit);
    setTabOrder(UserIDEdit, SystemEdit);

    TaskIcon1 = new TTaskIcon(this, trayShell);
    TaskIcon1->setObjectName(QStringLiteral("TaskIcon1"));
    TaskIcon1->SetEnabled(false);
    TaskIcon1->SetTaskIconID(0);
    servingPicture_ = servingTrayPicture();
    notServingPicture_ = notServingTrayPicture(servingPicture_);
    TaskIcon1->SetIcon(notServingPicture_);
    TaskIcon1->OnClick = [this](QObject* sender) { Application().Guard([this, sender] { TaskIcon1Click(sender); }); };

    Sockets1 = new TSockets(this, winsock);
    Sockets1->setObjectName(QStringLiteral("Sockets1"));
    Sockets1->Port = "113";
    Sockets1->MaximumReceiveLength = 8192;

    connect(ActiveBtn, &QToolButton::clicked, this,
            [this] { Application().Guard([this] { ActiveBtnClick(ActiveBtn); }); });
    connect(AboutBtn, &QPushButton::clicked, this,
            [this] { Application().Guard([this] { AboutBtnClick(AboutBtn); }); });
    Sockets1->OnDataAvailable = [this](TSockets* sender, SOCKET socket) { Sockets1DataAvailable(sender, socket); };
    Sockets1->OnSessionClosed = [this](TSockets* sender, SOCKET socket) { Sockets1SessionClosed(sender, socket); };
    Sockets1->OnErrorOccurred = [this](TSockets* sender, SOCKET socket, int error, const std::string& msg) {
        Sockets1ErrorOccurred(sender, socket, error, msg);
    };
}

void TIdentSettings::createResponder()
{
    Responder = new IdentResponder(*Sockets1, this);
    Responder->setObjectName(QStringLiteral("Responder"));
    bindResponder(*Sockets1, *Responder);
    // The edits' texts as a reply names them, converted when they change rather than per reply.
    const auto keepIdentity = [this] {
        identity_ = IdentResponder::Identity{bytesOf(SystemEdit->text()), bytesOf(UserIDEdit->text())};
    };
    keepIdentity();
    connect(SystemEdit, &QLineEdit::textChanged, this, keepIdentity);
    connect(UserIDEdit, &QLineEdit::textChanged, this, keepIdentity);
    Responder->OnIdentity = [this] { return identity_; };
    Responder->OnFailure = [this](int Error, const std::string& Msg) { ServingFailed(Error, Msg); };
    Responder->Lookups().OnChanged = [this] { LookupsChanged(); };
}

void TIdentSettings::createPortMapper(const RouterPortMapper::ProtocolMaker& protocols)
{
    // The router maps outside 113 to the port this server listens on.
    std::uint16_t port = 113;
    try {
        const int number = std::stoi(Sockets1->Port);
        if (number > 0 && number <= 65535)
            port = static_cast<std::uint16_t>(number);
    } catch (const std::exception&) {
    }
    PortMapper = new RouterPortMapper(this, port, protocols ? protocols : RouterPortMapper::SystemProtocols);
    PortMapper->setObjectName(QStringLiteral("PortMapper"));
    PortMapper->OnStatusChanged = [this] { RouterStatusChanged(); };
}

void TIdentSettings::placeAtScreenCentre()
{
    PlaceAtScreenCentre(*this);
}

const QString& TIdentSettings::settingsFile() const
{
    return settings_->fileName();
}

QString TIdentSettings::ProgramSettingsFile()
{
    return SettingsFileLocation(ChangeFileExt(ProgramFileName(), QStringLiteral(".INI")),
                                UserConfigFolder(QStringLiteral("ident-server")));
}

// ---- settings, start-up and the tray ----

void TIdentSettings::FormCreate()
{
    Application().OnMinimize = [this] { MyOnMinimize(); };
    const SettingsFile::Values stored = settings_->read(LoggedOnUserName());
    ActiveBtn->setChecked(stored.active); // raises no click
    UserIDEdit->setText(stored.userId);
    SystemEdit->setText(stored.system);
    routerPort_ = settings_->read(SettingsFile::RouterPort);
    TrayMenu1->setRouterPort(routerPort_);
    Responder->OnlyConnectedHosts = settings_->read(SettingsFile::OnlyConnectedHosts);
    TrayMenu1->setOnlyConnectedHosts(Responder->OnlyConnectedHosts);
    StartAutomatically();
    if (ActiveBtn->isChecked())
        MyOnMinimize(); // serving, or waiting for the port: start in the tray, the window never shows
}

void TIdentSettings::FormDestroy()
{
    // The responder goes on until the form is gone.
    saveTimer_->stop();
    WriteSettings();
}

void TIdentSettings::WriteSettings() const
{
    settings_->save({ActiveBtn->isChecked() || keepStoredActive_, UserIDEdit->text(), SystemEdit->text()});
}

void TIdentSettings::watchChanges()
{
    saveTimer_ = new QTimer(this);
    saveTimer_->setObjectName(QStringLiteral("SaveTimer"));
    saveTimer_->setSingleShot(true);
    saveTimer_->setInterval(SaveDelayMilliseconds);
    connect(saveTimer_, &QTimer::timeout, this, [this] { SaveChanges(); });
    const auto saveSoon = [this] { saveTimer_->start(); };
    connect(ActiveBtn, &QToolButton::toggled, this, saveSoon);
    connect(UserIDEdit, &QLineEdit::textChanged, this, saveSoon);
    connect(SystemEdit, &QLineEdit::textChanged, this, saveSoon);
}

void TIdentSettings::SaveChanges()
{
    try {
        WriteSettings();
        saveFailing_ = false;
    } catch (const EIniFileException& error) {
        if (saveFailing_)
            return; // already shown: typing on does not repeat the box
        saveFailing_ = true;
        Application().ShowException(error);
    }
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

QString TIdentSettings::LoggedOnUserName() const
{
    std::array<char, 50> name{};
    DWORD size = name.size();
    if (!userName_(name.data(), &size))
        return QStringLiteral("user");
    return QString::fromLocal8Bit(name.data());
}

// ---- start and stop ----

void TIdentSettings::ActiveBtnClick(QObject* Sender)
{
    SwitchServing(Sender);
    UpdateRouterPort();
}

void TIdentSettings::SwitchServing(QObject* /*Sender*/)
{
    if (!automaticStart_) {
        // The user's own choice now stands, whatever an automatic start left.
        keepStoredActive_ = false;
        Retry->Stop();
    }
    if (!ActiveBtn->isChecked()) {
        UpdateTip(false);
        Responder->Stop();
        return;
    }
    if (UserIDEdit->text().isEmpty() || SystemEdit->text().isEmpty()) {
        Retry->Stop();
        ActiveBtn->setChecked(false);
        Application().MessageDlg(QStringLiteral("Enter a User-ID and System first"), TMsgDlgType::mtInformation);
        UpdateTip(false);
        return;
    }
    if (StartServing()) {
        Retry->Stop();
        UpdateTip(true);
    }
}

void TIdentSettings::StartAutomatically()
{
    const QScopedValueRollback automatic(automaticStart_, true);
    ActiveBtnClick(this);
}

void TIdentSettings::RetryListening()
{
    if (!ActiveBtn->isChecked())
        return;
    StartAutomatically();
    // Given up (the retrying ran out, or a failure it cannot cure): the window comes back, as
    // after a failed start.
    if (!ActiveBtn->isChecked())
        TaskIcon1Click(this);
}

bool TIdentSettings::StartServing()
{
    try {
        return Responder->Start();
    } catch (...) {
        // A Port text that is no number: nothing listens, so the button must not say so.
        Retry->Stop();
        ActiveBtn->setChecked(false);
        UpdateTip(false);
        throw;
    }
}

void TIdentSettings::ServingFailed(int Error, const std::string& Msg)
{
    // A busy port at a start from the settings (another ident service still ending, say): no
    // box, the button stays down and the tip says that it is tried again.
    if (automaticStart_ && Error == WSAEADDRINUSE && Retry->ArmNext()) {
        UpdateTip(false);
        return;
    }
    Retry->Stop();
    keepStoredActive_ = automaticStart_;
    QString text = QString::fromLocal8Bit(Msg);
    const QString advice = ListenFailureAdvice(Error, ListeningPort(), ProgramFileName());
    if (!advice.isEmpty())
        text += u'\n' + advice;
    Application().MessageDlg(text, TMsgDlgType::mtError);
    ActiveBtn->setChecked(false);
    UpdateTip(false);
    UpdateRouterPort();
}

int TIdentSettings::ListeningPort() const
{
    return qFromBigEndian(portOf(Sockets1->FAddress));
}

// ---- the tray tip's lines and the recent lookups ----

QStringList TIdentSettings::TipLines() const
{
    return TrayTip::lines(tipState());
}

TrayTip::State TIdentSettings::tipState() const
{
    TrayTip::State state = tip_;
    if (Retry->Retrying()) {
        state.busyPort = ListeningPort();
        state.retrySeconds = static_cast<int>((Retry->Interval().count() + 999) / 1000);
    }
    state.routerLines = PortMapper->StatusLines();
    const RecentLookups& lookups = Responder->Lookups();
    if (!lookups.Empty())
        state.lastLookup = TrayTip::LastLookup{lookups.At(0).time, lookups.At(0).address};
    return state;
}

void TIdentSettings::UpdateTip(bool active)
{
    tip_.active = active;
    if (active) {
        tip_.userId = UserIDEdit->text();
        tip_.system = SystemEdit->text();
    }
    TaskIcon1->Hint = TrayTip::text(tipState());
    // The picture says what the status line says. The component sends a changed tip with the
    // next record it fills: the picture set here makes one while the icon is in the tray.
    TaskIcon1->SetIcon(active ? servingPicture_ : notServingPicture_);
}

void TIdentSettings::LookupsChanged()
{
    // On the serving path: only timers are started here, the texts are made when they show.
    if (!lastLookupTimer_.isActive())
        lastLookupTimer_.start();
    if (lookupsWindow_)
        lookupsWindow_->LookupsChanged();
}

void TIdentSettings::ShowLastLookup()
{
    TaskIcon1->Hint = TrayTip::text(tipState());
    TaskIcon1->RefreshTip();
}

void TIdentSettings::ShowRecentLookups()
{
    if (!lookupsWindow_) {
        lookupsWindow_ = std::make_unique<RecentLookupsWindow>(Responder->Lookups());
        lookupsWindow_->setWindowIcon(windowIcon());
    }
    lookupsWindow_->show();
    lookupsWindow_->raise();
    lookupsWindow_->activateWindow();
}

// ---- the router's port 113 ----

void TIdentSettings::SetRouterPort(bool on)
{
    routerPort_ = on;
    TrayMenu1->setRouterPort(on);
    UpdateRouterPort();
    settings_->set(SettingsFile::RouterPort, on);
    saveTimer_->start(); // written with the next save
}

// ---- answering only hosts this user is connected to ----

bool TIdentSettings::OnlyConnectedHosts() const
{
    return Responder->OnlyConnectedHosts;
}

void TIdentSettings::SetOnlyConnectedHosts(bool on)
{
    Responder->OnlyConnectedHosts = on;
    TrayMenu1->setOnlyConnectedHosts(on);
    settings_->set(SettingsFile::OnlyConnectedHosts, on);
    saveTimer_->start(); // written with the next save
}

void TIdentSettings::ReleaseRouterPort()
{
    PortMapper->Finish();
}

void TIdentSettings::UpdateRouterPort()
{
    PortMapper->SetWanted(routerPort_ && ActiveBtn->isChecked());
}

void TIdentSettings::RouterStatusChanged()
{
    // The session's log keeps what the router did for each family, with the protocol that holds it.
    const char* const families[] = {"IPv4", "IPv6"};
    for (std::size_t family = 0; family < 2; ++family) {
        const RouterStatus& status = PortMapper->Statuses()[family];
        const std::string holder = PortMapper->Holders()[family];
        if (status.state != RouterStatus::State::None)
            std::fprintf(stderr, "ident-server: %s (%s%s%s)\n", status.Text().toLocal8Bit().constData(),
                         families[family], holder.empty() ? "" : ", ", holder.c_str());
    }
    TrayMenu1->setRouterStatus(PortMapper->StatusLines());
    UpdateTip(tip_.active); // the router answers at any time: the tip shows it at once
}

// ---- the component's events, served by the responder ----

void TIdentSettings::Sockets1SessionAvailable(TSockets* /*Sender*/, SOCKET Socket)
{
    Responder->SessionAvailable(Socket);
}

void TIdentSettings::Sockets1DataAvailable(TSockets* /*Sender*/, SOCKET Socket)
{
    Responder->DataAvailable(Socket);
}

void TIdentSettings::Sockets1SessionClosed(TSockets* /*Sender*/, SOCKET Socket)
{
    Responder->SessionClosed(Socket);
}

void TIdentSettings::Sockets1ErrorOccurred(TSockets* /*Sender*/, SOCKET Socket, int Error, const std::string& Msg)
{
    Responder->ErrorOccurred(Socket, Error, Msg);
}

// ---- the menu of the tray icon and of the window ----

void TIdentSettings::createTrayMenu()
{
    TTrayMenu::Actions actions;
    actions.restore = [this] { TaskIcon1Click(TaskIcon1); };
    actions.showRecentLookups = [this] { ShowRecentLookups(); };
    actions.clickActive = [this] {
        ActiveBtn->click(); // toggles the button and runs ActiveBtnClick, refusal included
        TrayMenu1->setActive(ActiveBtn->isChecked());
    };
    actions.setRouterPort = [this](bool on) { SetRouterPort(on); }; // a failed write of the setting is shown
    actions.setOnlyConnectedHosts = [this](bool on) { SetOnlyConnectedHosts(on); };
    // The program ends as when the window is closed: the settings are written at the end.
    actions.exit = [this] { close(); };
    TrayMenu1 = new TTrayMenu(this, std::move(actions));
    TrayMenu1->setActive(ActiveBtn->isChecked());
    connect(ActiveBtn, &QToolButton::toggled, TrayMenu1, &TTrayMenu::setActive);
    // Whether the kernel tells which hosts are connected, asked the first time the menu opens.
    connect(TrayMenu1, &QMenu::aboutToShow, this,
            [this] { TrayMenu1->setOnlyConnectedHostsWork(Responder->connectedHostsWork()); });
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
