// TClientForm: the stored layout, the Idle/Busy states, the query line and the reply display.
#include "identclient/Client.h"

#include "protocol/IdentQueryLine.h"

#include "identclient/About.h"
#include "platform/forms/Application.h"
#include "platform/forms/FormLook.h"
#include "sockets/Sockets.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr WORD VK_RETURN = 13;
constexpr int clientWidth = 360;
constexpr int clientHeight = 155;

} // namespace

TClientForm::TClientForm(QWidget* parent, const ClientSetup& setup) : QWidget(parent), queryPort_(setup.queryPort)
{
    createControls(setup.winsock != nullptr ? *setup.winsock : systemWinSock());
    FormCreate();
}

void TClientForm::createControls(WinSockApi& winsock)
{
    setObjectName("ClientForm");
    setWindowTitle("Ident Client");
    // Fixed single border; system menu and minimize only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont()); // the stored layout is measured for it
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128})
        icon.addFile(QString(":/pictures/ident-client-%1.png").arg(size));
    setWindowIcon(icon);

    Label1 = new QLabel("&Host:", this);
    Label1->setObjectName("Label1");

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    // The stored layout, with the rows below the host field moved down by what the field
    // needs beyond its 21 pixels under this style (nothing under the default one).
    const int grow = EditGrowth(*Edit1, 21);
    setFixedSize(clientWidth, clientHeight + grow);
    Edit1->setGeometry(50, 11, 221, 21 + grow);
    Label1->setBuddy(Edit1); // Alt+H; a label shows its mnemonic only with a buddy
    Label1->move(10, 15 + grow / 2);
    Label1->adjustSize();
    Edit1->setToolTip("Host name, IPv4 or IPv6 address");
    // Enter (Return or the keypad's Enter) in the field; a disabled field gets no keys.
    connect(Edit1, &QLineEdit::returnPressed, this,
            [this] { Application().guard([this] { Edit1KeyDown(VK_RETURN); }); });

    BitBtn1 = new QPushButton(ButtonPicture(":/pictures/query.png", ":/pictures/query-disabled.png"), "&Query", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(280, 10 + grow / 2, 75, 25);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Application().guard([this] { BitBtn1Click(); }); });

    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "&Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    BitBtn2->setGeometry(280, 40 + grow, 75, 25);
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    EscapeClicks(*this, *BitBtn2);

    BitBtn3 = new QPushButton(ButtonPicture(":/pictures/about.png", ":/pictures/about-disabled.png"), "&About", this);
    BitBtn3->setObjectName("BitBtn3");
    BitBtn3->setGeometry(280, 125 + grow, 75, 25);
    connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(10, 40 + grow, 261, 111);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setFocusPolicy(Qt::ClickFocus); // not in the tab order

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(290, 70 + grow, 51, 51);
    showDecoration();
    Image1->setScaledContents(true);
    Image1->setToolTip("Who is on the other end?");

    setTabOrder(Edit1, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, BitBtn3);

    Sockets1 = new TSockets(this, winsock);
    Sockets1->setObjectName("Sockets1");
    Sockets1->MaximumReceiveLength = 8192;
    Sockets1->OnSessionConnected = [this](TSockets* s, SOCKET socket) { Sockets1SessionConnected(s, socket); };
    Sockets1->OnDataAvailable = [this](TSockets* s, SOCKET socket) { Sockets1DataAvailable(s, socket); };
    Sockets1->OnSessionClosed = [this](TSockets* s, SOCKET socket) { Sockets1SessionClosed(s, socket); };
    Sockets1->OnErrorOccurred = [this](TSockets* s, SOCKET socket, int error, const std::string& msg) {
        Sockets1ErrorOccurred(s, socket, error, msg);
    };

    PlaceAtScreenCentre(*this);
}

void TClientForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        showDecoration();
    QWidget::changeEvent(event);
}

void TClientForm::showDecoration()
{
    // The picture's panel is drawn light or dark, after the window's own colour.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    Image1->setPixmap(QPixmap(dark ? ":/pictures/decoration-dark.png" : ":/pictures/decoration.png"));
}

void TClientForm::FormCreate()
{
    SetBusy(false);
}

void TClientForm::Edit1KeyDown(WORD Key)
{
    if (Key == VK_RETURN)
        BitBtn1Click();
}

void TClientForm::BitBtn1Click()
{
    if (Edit1->text().isEmpty())
        return;
    // A new query shows only its own answer: a silent host leaves no earlier one standing.
    Memo1->clear();
    reply_ = {};
    SetBusy(true);
    Sockets1->IPAddr = Edit1->text().toLocal8Bit().toStdString();
    Sockets1->Port = queryPort_;
    Sockets1->SetNonBlocking(true);
    Sockets1->SConnect();
}

void TClientForm::BitBtn2Click()
{
    Sockets1->Disconnect();
    SetBusy(false);
}

void TClientForm::BitBtn3Click()
{
    identclient::TAboutForm about(this);
    about.exec();
}

void TClientForm::Sockets1SessionConnected(TSockets*, SOCKET)
{
    Sockets1->SetText(IdentQueryLine(Sockets1->GetLocalPort(Sockets1->FSocket)));
}

void TClientForm::Sockets1DataAvailable(TSockets*, SOCKET)
{
    // The reply is one stream, whatever pieces the network cut it into.
    memoAppend(reply_.show(Sockets1->getBytes()));
}

void TClientForm::Sockets1SessionClosed(TSockets*, SOCKET)
{
    memoAppend(reply_.finish());
    BitBtn2Click();
}

void TClientForm::Sockets1ErrorOccurred(TSockets*, SOCKET Socket, int Error, const std::string& Msg)
{
    // A socket that could not be made is reported, then the steps run on no socket fail in turn
    // (the window is Idle by then): the first failure is the reason, and it stays shown.
    const bool followOn = Socket == INVALID_SOCKET && Error == WSAENOTSOCK && BitBtn1->isEnabled();
    if (!followOn)
        Memo1->setPlainText(QString::fromLocal8Bit(Msg));
    SetBusy(false);
}

void TClientForm::memoAppend(const QString& text)
{
    const int room = ReplyLimit - (Memo1->document()->characterCount() - 1); // without the closing paragraph end
    if (text.isEmpty() || room <= 0)
        return;
    QTextCursor end(Memo1->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text.left(room));
}

void TClientForm::SetBusy(bool busy)
{
    // Cancel first when going Busy, so that the focus leaving the disabled host field can land on it.
    if (busy)
        BitBtn2->setEnabled(true);
    Edit1->setEnabled(!busy);
    BitBtn1->setEnabled(!busy);
    if (!busy)
        BitBtn2->setEnabled(false);
}
