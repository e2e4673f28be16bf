// TClientForm: the ident client's main window, which asks a host's Ident service about its own connection.
#pragma once

#include "platform/messages/WinTypes.h"
#include "platform/winsock/WinSockApi.h"
#include "protocol/TerminalText.h"

#include <QWidget>

#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TSockets;

// What a form is made with; tests point it elsewhere.
struct ClientSetup
{
    WinSockApi* winsock = nullptr; // null: the system's
    std::string queryPort = "113"; // the port that the Query action asks: the Ident service
};

class TClientForm : public QWidget
{
public:
    explicit TClientForm(QWidget* parent = nullptr, const ClientSetup& setup = {});

    // The memo shows at most this much of a reply, its beginning: an ident reply is one short
    // line, and the memo lays out a long text anew with every piece added to it.
    static constexpr int ReplyLimit = 65536;

    // Controls, owned by the form.
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Image1 = nullptr;
    TSockets* Sockets1 = nullptr;

    // Handlers, bound in createControls().
    void FormCreate();
    void Edit1KeyDown(WORD Key);
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void Sockets1SessionConnected(TSockets* Sender, SOCKET Socket);
    void Sockets1DataAvailable(TSockets* Sender, SOCKET Socket);
    void Sockets1SessionClosed(TSockets* Sender, SOCKET Socket);
    void Sockets1ErrorOccurred(TSockets* Sender, SOCKET Socket, int Error, const std::string& Msg);

    // Idle (false): host field and Query enabled; Busy (true): only Cancel.
    void SetBusy(bool busy);

protected:
    void changeEvent(QEvent* event) override;

private:
    void createControls(WinSockApi& winsock);
    // The decorative picture drawn for the palette: its light or its dark version.
    void showDecoration();
    // Appends `text` to the reply shown in the memo, up to ReplyLimit characters.
    void memoAppend(const QString& text);

    std::string queryPort_;
    TerminalText reply_; // the current query's received bytes, decoded
};
