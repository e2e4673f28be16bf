// TClientForm: the ident client's main window, which asks a host's Ident service about its own connection.
#pragma once

#include "WinTypes.h"

#include <QWidget>

#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TSockets;

class TClientForm : public QWidget
{
public:
    explicit TClientForm(QWidget* parent = nullptr);

    // The query line: the local port, ", ", the queried port and CR LF.
    static std::string QueryLine(const std::string& localPort, const std::string& port);

    // Controls, owned by the form.
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Image1 = nullptr;
    TSockets* Sockets1 = nullptr;

    // The port that the Query action asks: the Ident service. Tests point it at a free port.
    std::string QueryPort = "113";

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

private:
    void createControls();
};
