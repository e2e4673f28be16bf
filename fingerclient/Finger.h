// TFingerForm: the finger client's window, its query and the terminal that shows the replies.
#pragma once

#include "FingerQuery.h"
#include "TerminalText.h"
#include "WinSockApi.h"

#include <QTimer>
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

class TFingerForm : public QWidget
{
public:
    // The form in its stored layout, Idle; its socket component runs on `winsock`.
    explicit TFingerForm(QWidget* parent = nullptr, WinSockApi& winsock = systemWinSock());

    // Controls, owned by the form.
    QFrame* QueryPanel = nullptr;
    QLabel* QueryLabel = nullptr;
    QLineEdit* QueryEdit = nullptr;
    QPushButton* FingerButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPlainTextEdit* Terminal = nullptr;
    QMenu* TerminalPopupMNU = nullptr;
    QAction* ClearMNU = nullptr;
    TSockets* FingerSocket = nullptr;

    // The Port of every query: the finger service. Tests point it at a server of their own.
    std::string FingerPort = "finger";

    // Handlers, bound in createControls.
    void FingerButtonClick();
    void QueryEditKeyDown(int Key);
    void CancelButtonClick();
    void FingerSocketSessionConnected(TSockets* Sender, SOCKET Socket);
    void FingerSocketDataAvailable(TSockets* Sender, SOCKET Socket);
    void FingerSocketSessionClosed(TSockets* Sender, SOCKET Socket);
    void FingerSocketErrorOccurred(TSockets* Sender, SOCKET Socket, int Error, const std::string& Msg);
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
    // The memo's add-a-line: the text, then a line end; the view follows to the end.
    void TerminalAdd(const std::string& text);
    // Drops the oldest lines while the terminal holds more than its limit.
    void TrimTerminal();

    // While text streams in, the terminal repaints a few times a second instead of once
    // per piece: painting, not appending, is what a long reply costs.
    QTimer terminalRepaint_;
    bool terminalHandlesButton_ = false;  // a mouse button event is being given to the terminal
};
