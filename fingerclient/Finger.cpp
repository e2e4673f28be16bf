// TFingerForm: the stored layout, the Finger query, the terminal and its mouse handling.
#include "fingerclient/Finger.h"

#include "fingerclient/TerminalFeed.h"
#include "platform/desktop/Caret.h"
#include "platform/forms/Application.h"
#include "platform/forms/FormLook.h"
#include "sockets/Sockets.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <functional>

namespace {

constexpr int terminalFontPixels = 13;
constexpr int tabColumns = 8;
constexpr int panelHeight = 41;

QFont terminalFont()
{
    // The desktop's monospace font, in the size of a 13 pixel Courier New.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Pixels, not points, so the size does not change with the screen's resolution setting.
    font.setPixelSize(terminalFontPixels);
    return font;
}

} // namespace

// ---- the stored layout ----

TFingerForm::TFingerForm(QWidget* parent, const FingerSetup& setup) : QWidget(parent)
{
    // A null `winsock` in the setup selects the system's layer; a caller such as a benchmark can
    // pass its own to steer the connection.
    createControls(setup.winsock != nullptr ? *setup.winsock : systemWinSock());
}

void TFingerForm::createControls(WinSockApi& winsock)
{
    setObjectName(QStringLiteral("FingerForm"));
    setWindowTitle(QStringLiteral("Finger"));
    setFont(DialogFont()); // the stored layout is measured for it
    QIcon windowIcon(QStringLiteral(":/pictures/finger-client-16.png"));
    windowIcon.addFile(QStringLiteral(":/pictures/finger-client-32.png"));
    windowIcon.addFile(QStringLiteral(":/pictures/finger-client-48.png"));
    setWindowIcon(windowIcon);
    move(108, 397);

    QueryPanel = new QFrame(this);
    QueryPanel->setObjectName(QStringLiteral("QueryPanel"));
    QueryPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);

    QueryLabel = new QLabel(QStringLiteral("&Query:"), QueryPanel);
    QueryLabel->setObjectName(QStringLiteral("QueryLabel"));

    QueryEdit = new QLineEdit(QueryPanel);
    QueryEdit->setObjectName(QStringLiteral("QueryEdit"));
    // The stored layout, the panel taller by what the query field needs beyond its 21 pixels
    // under this style (nothing under the default one), its row centred in it.
    const int grow = EditGrowth(*QueryEdit, 21);
    resize(481, 235 + grow);
    QueryPanel->setFixedHeight(panelHeight + grow);
    QueryEdit->setGeometry(48, 10, 257, 21 + grow);
    QueryLabel->setBuddy(QueryEdit); // Alt+Q; a label shows its mnemonic only with a buddy
    QueryLabel->move(8, 14 + grow / 2);
    QueryLabel->adjustSize();

    FingerButton = new QPushButton(QStringLiteral("&Finger"), QueryPanel);
    FingerButton->setObjectName(QStringLiteral("FingerButton"));
    FingerButton->setGeometry(312, 8 + grow / 2, 73, 25);
    FingerButton->setIcon(
        ButtonPicture(QStringLiteral(":/pictures/hand.png"), QStringLiteral(":/pictures/hand-disabled.png")));

    CancelButton = new QPushButton(QStringLiteral("&Cancel"), QueryPanel);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(392, 8 + grow / 2, 73, 25);
    CancelButton->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    CancelButton->setEnabled(false);

    Terminal = new QPlainTextEdit(this);
    Terminal->setObjectName(QStringLiteral("Terminal"));
    Terminal->setReadOnly(true);
    // Read-only but with a caret and keyboard selection, as a read-only memo has.
    Terminal->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Terminal->setFont(terminalFont());
    Terminal->setTabStopDistance(QFontMetricsF(Terminal->font()).horizontalAdvance(QLatin1Char(' ')) * tabColumns);
    Terminal->setLineWrapMode(QPlainTextEdit::NoWrap);
    Terminal->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Terminal->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Terminal->setContextMenuPolicy(Qt::CustomContextMenu);
    terminalFeed_ = new TerminalFeed(*Terminal);

    TerminalPopupMNU = new QMenu(this);
    TerminalPopupMNU->setObjectName(QStringLiteral("TerminalPopupMNU"));
    CopyMNU = TerminalPopupMNU->addAction(QStringLiteral("&Copy"));
    CopyMNU->setObjectName(QStringLiteral("CopyMNU"));
    CopyMNU->setEnabled(false);
    SelectAllMNU = TerminalPopupMNU->addAction(QStringLiteral("Select &All"));
    SelectAllMNU->setObjectName(QStringLiteral("SelectAllMNU"));
    TerminalPopupMNU->addSeparator();
    ClearMNU = TerminalPopupMNU->addAction(QStringLiteral("Clear &Window"));
    ClearMNU->setObjectName(QStringLiteral("ClearMNU"));

    FingerSocket = new TSockets(this, winsock);
    FingerSocket->setObjectName(QStringLiteral("FingerSocket"));
    FingerSocket->MaximumReceiveLength = 8192;

    // The panel keeps the full width at the top, 41 high; the terminal takes the rest.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(QueryPanel);
    layout->addWidget(Terminal);

    setTabOrder(QueryEdit, FingerButton);
    setTabOrder(FingerButton, CancelButton);
    setTabOrder(CancelButton, Terminal);

    connect(FingerButton, &QPushButton::clicked, this,
            [this] { Application().guard([this] { FingerButtonClick(); }); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    EscapeClicks(*this, *CancelButton);
    QueryEdit->installEventFilter(this);
    Terminal->viewport()->installEventFilter(this);
    connect(Terminal, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { TerminalPopupMNU->popup(Terminal->viewport()->mapToGlobal(position)); });
    connect(Terminal, &QPlainTextEdit::copyAvailable, CopyMNU, &QAction::setEnabled);
    connect(CopyMNU, &QAction::triggered, this, [this] { CopyMNUClick(); });
    connect(SelectAllMNU, &QAction::triggered, this, [this] { SelectAllMNUClick(); });
    connect(ClearMNU, &QAction::triggered, this, [this] { ClearMNUClick(); });

    FingerSocket->OnSessionConnected = std::bind_front(&TFingerForm::FingerSocketSessionConnected, this);
    FingerSocket->OnDataAvailable = std::bind_front(&TFingerForm::FingerSocketDataAvailable, this);
    FingerSocket->OnSessionClosed = std::bind_front(&TFingerForm::FingerSocketSessionClosed, this);
    FingerSocket->OnErrorOccurred = std::bind_front(&TFingerForm::FingerSocketErrorOccurred, this);

    QueryEdit->setFocus();
}

bool TFingerForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QueryEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        Application().guard([this, key] { QueryEditKeyDown(key); });
        return false;
    }
    const QEvent::Type type = event->type();
    const bool button =
        type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::MouseButtonRelease;
    if (watched != Terminal->viewport() || !button || terminalHandlesButton_)
        return false;
    // The terminal handles the button first, as a memo does (a click inside a selection
    // clears it only on release); the handlers then see what it left.
    terminalHandlesButton_ = true;
    QCoreApplication::sendEvent(watched, event);
    terminalHandlesButton_ = false;
    const Qt::MouseButton pressed = static_cast<QMouseEvent*>(event)->button();
    if (type == QEvent::MouseButtonRelease)
        TerminalMouseUp(pressed);
    else
        TerminalMouseDown(pressed);
    return true;
}

// ---- states ----

void TFingerForm::BusyControls()
{
    QueryEdit->setEnabled(false);
    FingerButton->setEnabled(false);
    CancelButton->setEnabled(true);
    Terminal->setCursor(Qt::WaitCursor); // over the scroll bars
    // The viewport has a pointer of its own, so the one set on the terminal does not cover the
    // text.
    Terminal->viewport()->setCursor(Qt::WaitCursor);
}

void TFingerForm::IdleControls()
{
    terminalFeed_->flush(); // the whole reply shows once the query is over
    QueryEdit->setEnabled(true);
    QueryEdit->setFocus();
    FingerButton->setEnabled(true);
    CancelButton->setEnabled(false);
    Terminal->unsetCursor();
    Terminal->viewport()->setCursor(Qt::IBeamCursor); // a text area's own pointer
}

// ---- handlers ----

void TFingerForm::FingerButtonClick()
{
    FingerSocket->IPAddr = SplitQuery(QueryEdit->text().toLocal8Bit().toStdString()).host;
    // A service name, not a number: the port is looked up in the services database of the WinSock
    // layer.
    FingerSocket->Port = "finger";
    // Without a host nothing is started and the controls stay idle.
    if (FingerSocket->IPAddr.empty()) {
        QueryEdit->setFocus();
        return;
    }
    // Set before connecting, so that an error reported during SConnect can return the form to idle
    // without being overruled afterwards.
    BusyControls();
    FingerSocket->SConnect(); // may throw EConvertError when there is no finger service
}

void TFingerForm::QueryEditKeyDown(int Key)
{
    // Qt tells the main Return key from the keypad's Enter; both start the query.
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter)
        FingerButtonClick();
}

void TFingerForm::CancelButtonClick()
{
    terminalEndReply();
    FingerSocket->Disconnect();
    IdleControls();
}

void TFingerForm::FingerSocketSessionConnected(TSockets*, SOCKET)
{
    // The field is disabled while Busy, so it still holds the query that connected.
    const std::string user = SplitQuery(QueryEdit->text().toLocal8Bit().toStdString()).user;
    reply_ = {}; // a new stream
    terminalAddLine("Attempting to query user \"" + user + "\"");
    FingerSocket->SetText(QueryLine(user));
}

void TFingerForm::FingerSocketDataAvailable(TSockets*, SOCKET)
{
    // The reply is one stream, whatever pieces the network cut it into.
    terminalFeed_->append(reply_.show(FingerSocket->getBytes()));
}

void TFingerForm::FingerSocketSessionClosed(TSockets*, SOCKET Socket)
{
    terminalEndReply();
    // The answer is over: close this side too, so that a server that waits for the close can
    // let go (a close still queued for an older connection leaves the current one alone).
    if (Socket == FingerSocket->FSocket)
        FingerSocket->Disconnect();
    IdleControls();
}

void TFingerForm::FingerSocketErrorOccurred(TSockets*, SOCKET, int, const std::string& Msg)
{
    terminalEndReply();
    terminalAddLine(Msg);
    IdleControls();
}

void TFingerForm::CopyMNUClick()
{
    Terminal->copy();
}

void TFingerForm::SelectAllMNUClick()
{
    terminalFeed_->flush(); // everything received so far is selected
    Terminal->selectAll();
}

void TFingerForm::ClearMNUClick()
{
    terminalFeed_->clear();
}

void TFingerForm::TerminalMouseDown(Qt::MouseButton)
{
    HideCaret(nullptr);
}

// A left release copies whatever is selected and gives the focus back to the query field. It runs
// after the terminal has handled the release, so a click that cleared the selection copies
// nothing.
void TFingerForm::TerminalMouseUp(Qt::MouseButton Button)
{
    if (Button != Qt::LeftButton)
        return;
    if (Terminal->textCursor().hasSelection())
        Terminal->copy();
    // During a query the field is disabled and cannot take the focus.
    if (QueryEdit->isEnabled())
        QueryEdit->setFocus();
    ShowCaret(nullptr);
}

// ---- the terminal ----

void TFingerForm::terminalAddLine(const std::string& text)
{
    terminalFeed_->addLine(QString::fromLocal8Bit(text));
}

void TFingerForm::terminalEndReply()
{
    terminalFeed_->append(reply_.finish());
}
