// TIdentSettings: the window's controls, settings, tray behaviour and the responder's handlers.
#include "IdentServer.h"

#include "About.h"
#include "Application.h"
#include "ApplicationWindow.h"
#include "DescriptorLimit.h"
#include "FormLook.h"
#include "IdentProtocol.h"
#include "IniFile.h"
#include "SettingsLocation.h"
#include "Sockets.h"
#include "TaskIcon.h"
#include "UserName.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

const QString notActiveHint = QStringLiteral("Ident Server not active");
const QString section = QStringLiteral("Ident");

// Descriptors kept back from serving for the program itself (display connection, event loop).
constexpr std::size_t reservedDescriptors = 64;
constexpr std::size_t highestConnectionLimit = 8192;
constexpr std::chrono::milliseconds shortestSweep{5};
constexpr std::chrono::milliseconds longestSweep{1000};
constexpr int acceptBurst = 32;

std::size_t connectionLimitFor(std::size_t descriptors)
{
    if (descriptors == 0 || descriptors <= 2 * reservedDescriptors)
        return reservedDescriptors;
    return std::min(descriptors - reservedDescriptors, highestConnectionLimit);
}

std::string bytesOf(const QString& text) { return text.toLocal8Bit().toStdString(); }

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

} // namespace

TIdentSettings::TIdentSettings(QWidget* parent, const IdentSettingsSetup& setup)
    : QWidget(parent), settingsFile_(setup.settingsFile.isEmpty() ? ProgramSettingsFile() : setup.settingsFile)
{
    setObjectName(QStringLiteral("IdentSettings"));
    ConnectionLimit = connectionLimitFor(DescriptorLimit());
    createControls(setup.trayShell != nullptr ? *setup.trayShell : systemTrayShell());
    Sockets1->Port = setup.port;
    // This window carries the program's taskbar presence; its minimize raises OnMinimize.
    Application().Handle().Attach(*this);
    FormCreate();
}

TIdentSettings::~TIdentSettings()
{
    Application().Guard([this] { FormDestroy(); });
    Application().OnMinimize = nullptr;
}

void TIdentSettings::createControls(TrayShell& trayShell)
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
    ActiveBtn->setFocusPolicy(Qt::NoFocus);  // a speed button never takes the focus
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
    UserIDEdit->setToolTip(QStringLiteral("Your User ID, defaults to your windows username"));

    SystemEdit = new QLineEdit(EditPanel);
    SystemEdit->setObjectName(QStringLiteral("SystemEdit"));
    SystemEdit->setGeometry(60, 35, 116, 21);
    SystemEdit->setToolTip(QStringLiteral("Type of system, for IRC leave this to UNIX"));

    // Tab order: AboutBtn, then the panel's UserIDEdit and SystemEdit.
    setTabOrder(AboutBtn, UserIDEdit);
    setTabOrder(UserIDEdit, SystemEdit);

    TaskIcon1 = new TTaskIcon(this, trayShell);
    TaskIcon1->setObjectName(QStringLiteral("TaskIcon1"));
    TaskIcon1->SetEnabled(false);
    TaskIcon1->SetTaskIconID(0);
    TaskIcon1->SetIcon(windowIcon());
    TaskIcon1->OnClick = [this](QObject* sender) { Application().Guard([this, sender] { TaskIcon1Click(sender); }); };

    Sockets1 = new TSockets(this);
    Sockets1->setObjectName(QStringLiteral("Sockets1"));
    Sockets1->Port = "113";
    Sockets1->MaximumReceiveLength = 8192;
    // Many askers at once (an IRC server taking a burst of users) must not find the queue full:
    // the system drops connections beyond it, and each drop costs the asker a second or more.
    Sockets1->Backlog = 1024;

    idleTimer_ = new QTimer(this);
    acceptTimer_ = new QTimer(this);
    acceptTimer_->setSingleShot(true);

    connect(ActiveBtn, &QToolButton::clicked, this, [this] { Application().Guard([this] { ActiveBtnClick(ActiveBtn); }); });
    connect(AboutBtn, &QPushButton::clicked, this, [this] { Application().Guard([this] { AboutBtnClick(AboutBtn); }); });
    Sockets1->OnSessionAvailable = [this](TSockets* sender, SOCKET socket) { Sockets1SessionAvailable(sender, socket); };
    Sockets1->OnDataAvailable = [this](TSockets* sender, SOCKET socket) { Sockets1DataAvailable(sender, socket); };
    Sockets1->OnSessionClosed = [this](TSockets* sender, SOCKET socket) { Sockets1SessionClosed(sender, socket); };
    Sockets1->OnErrorOccurred = [this](TSockets* sender, SOCKET socket, int error, const std::string& msg) {
        Sockets1ErrorOccurred(sender, socket, error, msg);
    };
    connect(idleTimer_, &QTimer::timeout, this, [this] { CloseIdleConnections(); });
    connect(acceptTimer_, &QTimer::timeout, this, [this] { ResumeAccepting(); });
}

void TIdentSettings::placeAtScreenCentre()
{
    PlaceAtScreenCentre(*this);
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
    const TIniFile settings(settingsFile_);
    ActiveBtn->setChecked(settings.ReadBool(section, QStringLiteral("Active"), false));  // raises no click
    const QString userName = LoggedOnUserName();
    UserIDEdit->setText(settings.ReadString(section, QStringLiteral("UserID"), userName));
    SystemEdit->setText(settings.ReadString(section, QStringLiteral("System"), QStringLiteral("UNIX")));
    ActiveBtnClick(this);
    if (ActiveBtn->isChecked())
        MyOnMinimize();  // serving: start in the tray, the window never shows
}

void TIdentSettings::FormDestroy()
{
    // Stops at the first failed write; the responder goes on until the form is gone.
    const TIniFile settings(settingsFile_);
    settings.WriteBool(section, QStringLiteral("Active"), ActiveBtn->isChecked());
    settings.WriteString(section, QStringLiteral("UserID"), UserIDEdit->text());
    settings.WriteString(section, QStringLiteral("System"), SystemEdit->text());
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
    TAboutForm about(this);  // exists only while shown
    about.exec();
}

QString TIdentSettings::LoggedOnUserName()
{
    std::array<char, 50> name{};
    DWORD size = name.size();
    if (!GetUserNameA(name.data(), &size))
        return QStringLiteral("user");
    return QString::fromLocal8Bit(name.data());
}

// ---- start and stop ----

void TIdentSettings::ActiveBtnClick(QObject* /*Sender*/)
{
    if (!ActiveBtn->isChecked()) {
        TaskIcon1->Hint = notActiveHint;
        StopListening();
        return;
    }
    if (UserIDEdit->text().isEmpty() || SystemEdit->text().isEmpty()) {
        ActiveBtn->setChecked(false);
        Application().MessageDlg(QStringLiteral("Enter a User-ID and System first"), TMsgDlgType::mtInformation);
        TaskIcon1->Hint = notActiveHint;
        return;
    }
    StartListening();
    if (ActiveBtn->isChecked())
        TaskIcon1->Hint = QStringLiteral("Ident Server [") + UserIDEdit->text() + u' ' + SystemEdit->text() + u']';
}

void TIdentSettings::StartListening()
{
    acceptPaused_ = false;
    acceptTimer_->stop();
    const Activity previous = std::exchange(activity_, Activity::Starting);
    try {
        Sockets1->SListen();
    } catch (...) {
        // A Port text that is no number: nothing listens, so the button must not say so.
        activity_ = previous;
        ActiveBtn->setChecked(false);
        TaskIcon1->Hint = notActiveHint;
        throw;
    }
    activity_ = previous;
    // A failure reported during the start released the button; the socket it left goes now.
    if (!ActiveBtn->isChecked()) {
        StopListening();
        TaskIcon1->Hint = notActiveHint;
    }
}

void TIdentSettings::StopListening()
{
    acceptTimer_->stop();
    acceptPaused_ = false;
    if (Sockets1->FListenSocket < 0 || activity_ == Activity::Stopping)
        return;
    const Activity previous = std::exchange(activity_, Activity::Stopping);
    Sockets1->CancelListen();
    activity_ = previous;
}

void TIdentSettings::ListeningFailed(const std::string& Msg)
{
    // One start that fails at several steps says so once.
    if (activity_ == Activity::Starting && !ActiveBtn->isChecked())
        return;
    reportingFailure_ = true;
    Application().MessageDlg(QString::fromLocal8Bit(Msg), TMsgDlgType::mtError);
    reportingFailure_ = false;
    ActiveBtn->setChecked(false);
    // While starting, the start itself closes what it opened once SListen has returned.
    if (activity_ != Activity::Starting)
        StopListening();
    TaskIcon1->Hint = notActiveHint;
}

// ---- accepting ----

void TIdentSettings::Sockets1SessionAvailable(TSockets* /*Sender*/, SOCKET Socket)
{
    // A notification still queued for a listening socket already closed, or one that
    // arrives while accepting rests or a failure is being shown, takes nothing.
    if (Socket != Sockets1->FListenSocket || acceptPaused_ || reportingFailure_)
        return;
    // Under a burst, taking several waiting connections per notification keeps the queue short.
    for (int taken = 0; taken < acceptBurst; ++taken) {
        if (!AcceptConnection() || acceptPaused_ || Sockets1->FListenSocket != Socket)
            break;
    }
}

bool TIdentSettings::AcceptConnection()
{
    const Activity previous = std::exchange(activity_, Activity::Accepting);
    const SOCKET socket = Sockets1->SAccept();
    activity_ = previous;
    if (socket < 0)
        return false;
    const std::uint64_t order = nextOrder_++;
    connections_[socket] = Connection{order, Clock::now(), {}};
    acceptOrder_[order] = socket;
    while (connections_.size() > ConnectionLimit)
        CloseConnection(acceptOrder_.begin()->second);
    if (!idleTimer_->isActive())
        idleTimer_->start(std::clamp(IdleLimit / 10, shortestSweep, longestSweep));
    return true;
}

void TIdentSettings::PauseAccepting()
{
    // Out of descriptors: the oldest connection gives its one back, and accepting rests a
    // moment instead of retrying at once (the listening socket stays readable meanwhile).
    if (!acceptOrder_.empty())
        CloseConnection(acceptOrder_.begin()->second);
    acceptPaused_ = true;
    acceptTimer_->start(AcceptPause);
}

void TIdentSettings::ResumeAccepting()
{
    acceptPaused_ = false;
    if (Sockets1->FListenSocket >= 0)
        AcceptConnection();  // also lets the next accept notification come
}

// ---- serving ----

void TIdentSettings::Sockets1DataAvailable(TSockets* /*Sender*/, SOCKET Socket)
{
    const auto found = connections_.find(Socket);
    if (found == connections_.end())
        return;  // a notification still queued for a connection already closed
    Connection& connection = found->second;
    const int received = Sockets1->ReceiveOn(Socket, connection.query);
    if (received == SOCKET_ERROR) {
        CloseConnection(Socket);
        return;
    }
    connection.lastHeard = Clock::now();
    Serve(Socket, ExamineQuery(connection.query, received == 0));
}

void TIdentSettings::Sockets1SessionClosed(TSockets* /*Sender*/, SOCKET Socket)
{
    const auto found = connections_.find(Socket);
    if (found == connections_.end())
        return;
    Serve(Socket, ExamineQuery(found->second.query, true));
}

void TIdentSettings::Serve(SOCKET Socket, const QueryOutcome& outcome)
{
    switch (outcome.step) {
    case QueryOutcome::Step::Wait:
        return;
    case QueryOutcome::Step::Answer:
        SendReply(Socket, outcome.asked);
        break;
    case QueryOutcome::Step::Drop:
        break;
    }
    CloseConnection(Socket);
}

void TIdentSettings::SendReply(SOCKET Socket, const std::optional<PortPair>& asked)
{
    // The pair asked for, else the ident connection's own: the asker's port, then ours.
    const std::string first = asked ? std::to_string(asked->first) : Sockets1->GetPeerPort(Socket);
    const std::string second = asked ? std::to_string(asked->second) : Sockets1->GetLocalPort(Socket);
    // A failed send ends this connection only; it is closed right after in any case.
    Sockets1->SendOn(Socket, BuildReply(first, second, bytesOf(SystemEdit->text()), bytesOf(UserIDEdit->text())));
}

void TIdentSettings::CloseConnection(SOCKET Socket)
{
    const auto found = connections_.find(Socket);
    if (found == connections_.end())
        return;
    acceptOrder_.erase(found->second.order);
    connections_.erase(found);
    Sockets1->CloseGracefully(Socket);
    if (connections_.empty())
        idleTimer_->stop();
}

void TIdentSettings::CloseIdleConnections()
{
    const Clock::time_point now = Clock::now();
    std::vector<SOCKET> idle;
    for (const auto& [socket, connection] : connections_) {
        if (now - connection.lastHeard >= IdleLimit)
            idle.push_back(socket);
    }
    for (const SOCKET socket : idle)
        CloseConnection(socket);
}

// ---- failures ----

void TIdentSettings::Sockets1ErrorOccurred(TSockets* /*Sender*/, SOCKET Socket, int Error, const std::string& Msg)
{
    switch (activity_) {
    case Activity::Accepting:
        if (Error == WSAEWOULDBLOCK)
            return;  // the waiting connection went away before it was taken
        if (Error == WSAEMFILE) {
            PauseAccepting();
            return;
        }
        ListeningFailed(Msg);
        return;
    case Activity::Starting:
    case Activity::Stopping:
        ListeningFailed(Msg);
        return;
    case Activity::Serving:
        break;
    }
    if (Socket >= 0 && Socket == Sockets1->FListenSocket) {
        ListeningFailed(Msg);
        return;
    }
    // A failure of one served connection (a reset, an error notification) ends that
    // connection silently: no remote peer can stop the server or open boxes.
    CloseConnection(Socket);
}
