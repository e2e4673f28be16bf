// TFingerForm: the finger client's window, its query and the terminal that shows the replies.
#pragma once

#include "platform/winsock/WinSockApi.h"
#include "protocol/FingerQuery.h"
#include "protocol/TerminalText.h"

#include <QWidget>

#include <string>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class TSockets;
class TerminalFeed;

// What a form is made with; tests point it elsewhere.
struct FingerSetup
{
    WinSockApi* winsock = nullptr; // null: the system's
};

class TFingerForm : public QWidget
{
public:
    // The form in its stored layout, Idle.
    explicit TFingerForm(QWidget* parent = nullptr, const FingerSetup& setup = {});

    // Controls, owned by the form.
    QFrame* QueryPanel = nullptr;
    QLabel* QueryLabel = nullptr;
    QLineEdit* QueryEdit = nullptr;
    QPushButton* FingerButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPlainTextEdit* Terminal = nullptr;
    QMenu* TerminalPopupMNU = nullptr;
    QAction* CopyMNU = nullptr;
    QAction* SelectAllMNU = nullptr;
    QAction* ClearMNU = nullptr;
    TSockets* FingerSocket = nullptr;

    // Handlers, bound in createControls.
    void FingerButtonClick();
    void QueryEditKeyDown(int Key);
    void CancelButtonClick();
    void FingerSocketSessionConnected(TSockets* Sender, SOCKET Socket);
    void FingerSocketDataAvailable(TSockets* Sender, SOCKET Socket);
    void FingerSocketSessionClosed(TSockets* Sender, SOCKET Socket);
    void FingerSocketErrorOccurred(TSockets* Sender, SOCKET Socket, int Error, const std::string& Msg);
    void CopyMNUClick();
    void SelectAllMNUClick();
    void ClearMNUClick();
    void TerminalMouseDown(Qt::MouseButton Button);
    void TerminalMouseUp(Qt::MouseButton Button);

    // The two window states.
    void BusyControls();
    void IdleControls();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls(WinSockApi& winsock);
    // A line of its own in the terminal (the announcement, an error), shown with its next batch.
    void terminalAddLine(const std::string& text);
    // The received stream ends: what it still held goes to the terminal.
    void terminalEndReply();

    TerminalFeed* terminalFeed_ = nullptr; // owned by the terminal
    TerminalText reply_;                   // the current connection's received bytes, decoded
    bool terminalHandlesButton_ = false;   // a mouse button event is being given to the terminal
};
