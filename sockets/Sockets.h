// TSockets: a TCP socket as a component, WinSock 1.1 in its message-driven style.
#pragma once

#include "platform/messages/MessageWindow.h"
#include "platform/winsock/WinSockApi.h"
#include "sockets/ConnectAttempt.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class TSockets;

using TDataAvailable = std::function<void(TSockets* Sender, SOCKET Socket)>;
using TDataNeeded = std::function<void(TSockets* Sender, SOCKET Socket)>;
using TSessionClosed = std::function<void(TSockets* Sender, SOCKET Socket)>;
using TSessionAvailable = std::function<void(TSockets* Sender, SOCKET Socket)>;
using TSessionConnected = std::function<void(TSockets* Sender, SOCKET Socket)>;
using TErrorOccurred = std::function<void(TSockets* Sender, SOCKET Socket, int Error, const std::string& Msg)>;

class TSockets : public QObject
{
public:
    // Starts WinSock; a failure is reported (and, with no handler yet, ends the program).
    explicit TSockets(QObject* owner, WinSockApi& winsock = systemWinSock());
    // Releases WinSock; the sockets are not closed first.
    ~TSockets() override;

    // Properties.
    int MaximumReceiveLength = 8192; // bytes taken by one read

    std::string IPAddr;
    std::string Port;
    bool NonBlocking() const { return FNonBlocking == 1; }
    void SetNonBlocking(bool value) { FNonBlocking = value ? 1 : 0; }
    int Timeout = 30; // seconds a blocking call may take (0: no limit)
    // Connections the system queues for SListen's socket until they are accepted.
    int Backlog = 5;

    // Events.
    TDataAvailable OnDataAvailable;
    TDataNeeded OnDataNeeded;
    TSessionClosed OnSessionClosed;
    TSessionAvailable OnSessionAvailable;
    TSessionConnected OnSessionConnected;
    TErrorOccurred OnErrorOccurred;

    // State the programs read; only the component writes it.
    SOCKET FSocket = INVALID_SOCKET;
    SOCKET FListenSocket = INVALID_SOCKET;
    // An IPv4 or IPv6 address record.
    SOCKADDR_STORAGE FAddress{};

    // Listening and serving.
    void SListen();
    SOCKET SAccept();
    void CancelListen();
    std::string GetLocalPort(SOCKET Socket);
    std::string GetPeerPort(SOCKET Socket);
    void SetText(const std::string& text);
    void Disconnect();

    // A server that serves several connections at once works on each by its handle.
    // These report nothing: a failure belongs to that one connection, and the caller decides.
    // Sends the whole text on `Socket`; returns the bytes sent, or SOCKET_ERROR on failure.
    int sendOn(SOCKET Socket, const std::string& text);
    // Appends what has arrived on `Socket` (at most MaximumReceiveLength bytes, NULs kept) to `text`;
    // returns the bytes appended, 0 when the peer has closed, or SOCKET_ERROR on failure.
    int receiveOn(SOCKET Socket, std::string& text);
    // Closes `Socket` without a reset: what was sent is delivered and what has arrived unread
    // is taken first. Notifications already queued for it still arrive. When it is the current connection, the
    // component holds none afterwards. Returns SOCKET_ERROR when the close fails, else 0.
    int closeGracefully(SOCKET Socket);

    // Connecting and receiving.
    void SConnect();
    // What one receive took from the current connection, up to its first NUL byte (the rest is taken too).
    std::string GetText();
    // What one receive took from the current connection, every byte (NULs too); a failure is
    // reported as GetText's is, and gives an empty text.
    std::string getBytes();

    // Core, used by the operations above and by the component's window.
    void HandleNotification(WPARAM wParam, LPARAM lParam);
    void StartBlockingTimer();
    void StopBlockingTimer();
    void HandleTimeout();
    void ReportError(SOCKET Socket, const std::string& functionName, int code);
    void ReportMessage(const std::string& text);
    static const std::string& ErrorText(int code);

    HWND Handle() { return &window_; }
    WinSockApi& winsock() { return winsock_; }

private:
    // Arms the blocking-call timer for the life of the scope, when `armed`.
    class BlockingTimerScope;

    // The port of `Port` in network byte order: a TCP service, else the number's low 16 bits.
    // Throws EConvertError when the text is neither. None, reported as "`caller` (getservbyname)",
    // when the services database cannot be read for want of descriptors.
    std::optional<std::uint16_t> resolvePort(const std::string& caller);
    // Closes the current connection, when its peer has closed it or it has failed, as a new one
    // takes its place: a live one stays open, as a replaced connection does.
    void closeEndedConnection();
    // Notes that the peer closed `Socket` or that it failed, when it is the current connection.
    void noteEnded(SOCKET Socket);
    void handleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    // The addresses `host` stands for (dotted IPv4, IPv6 text with or without brackets, or a name
    // looked up under the blocking-call timer); none, reported, when it has none.
    std::vector<SOCKADDR_STORAGE> hostAddresses(const std::string& host);
    // Connects FSocket to one address, reporting each failing step.
    void connectTo(const SOCKADDR_STORAGE& address, int protocol);
    // Blocking mode: the addresses one after the other until one connects; the last is connectTo.
    void connectInTurn(const std::vector<SOCKADDR_STORAGE>& addresses, int protocol);
    // Sends `text` on `Socket` with as many calls as it takes; returns the bytes sent (fewer
    // when a call took nothing), or SOCKET_ERROR when a call failed.
    int sendAll(SOCKET Socket, const std::string& text);
    // The receive buffer's length: MaximumReceiveLength, or the default when that is not positive.
    int receiveLength() const;
    // Reads and drops what has arrived unread on `Socket`.
    void drainWaiting(SOCKET Socket);

    WinSockApi& winsock_;
    MessageWindow window_;
    int FNonBlocking = 1;
    WSADATA FStartup;
    std::optional<SERVENT> FServiceEntry;
    ConnectAttempt attempt_;
    std::optional<PROTOENT> FProtocolEntry;
    // The current connection once its FD_CLOSE or a failure on it was delivered; handles are never reused.
    SOCKET endedSocket_ = INVALID_SOCKET;
    std::vector<char> receiveBuffer_; // receiveOn's, kept between reads
    // A connection known, while the current notification is handled, to hold nothing unread:
    // its last receiveOn took less than it asked for, or the peer has closed it.
    SOCKET emptiedSocket_ = INVALID_SOCKET;
};
