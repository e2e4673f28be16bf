// TSockets: notification dispatch, the blocking-call timer, error reports and the socket operations.
#include "Sockets.h"

#include "Application.h"
#include "ConvertError.h"

#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr UINT blockingTimerId = 10;
constexpr int millisecondsPerSecond = 1000;
constexpr int highestDispatchedError = 10000;
constexpr WORD winsockVersion = 0x0101;
constexpr long listeningEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;   // 43
constexpr long connectingEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE; // 51
constexpr int addressLength = sizeof(SOCKADDR_IN);
constexpr std::size_t portTextLimit = 31;
constexpr std::size_t hostTextLimit = 255;
constexpr int drainReadsLimit = 16; // reads of unread bytes before a graceful close
constexpr int defaultReceiveLength = 8192;
std::string eventName(int event)
{
    switch (event) {
    case FD_READ:
        return "FD_READ";
    case FD_WRITE:
        return "FD_WRITE";
    case FD_ACCEPT:
        return "FD_ACCEPT";
    case FD_CONNECT:
        return "FD_CONNECT";
    case FD_CLOSE:
        return "FD_CLOSE";
    default:
        return "";
    }
}

void raise(const std::function<void(TSockets*, SOCKET)>& event, TSockets* sender, SOCKET socket)
{
    if (event)
        event(sender, socket);
}

} // namespace

// ---- construction and destruction ----

TSockets::TSockets(QObject* owner, WinSockApi& winsock) : QObject(owner), winsock_(winsock)
{
    window_.setProcedure([this](UINT msg, WPARAM wParam, LPARAM lParam) { HandleMessage(msg, wParam, lParam); });
    if (winsock_.WSAStartup(winsockVersion, &FStartup) != 0)
        ReportError(0, "Constructor (WSAStartup)", winsock_.WSAGetLastError());
}

TSockets::~TSockets()
{
    // The owner's handlers may already be gone while it destroys its components,
    // so a failure here takes the message-box path.
    OnErrorOccurred = nullptr;
    if (winsock_.WSACleanup() < 0)
        ReportError(-1, "Destructor (WSACleanup)", winsock_.WSAGetLastError());
}

void TSockets::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_USER)
        HandleNotification(wParam, lParam);
    else if (msg == WM_TIMER)
        HandleTimeout();
}

// ---- notifications ----

void TSockets::HandleNotification(WPARAM wParam, LPARAM lParam)
{
    const auto socket = static_cast<SOCKET>(wParam);
    const int event = LOWORD(lParam);
    const int error = HIWORD(lParam);
    if (error > highestDispatchedError) {
        ReportError(socket, eventName(event), error);
        return;
    }
    switch (event) {
    case FD_READ:
        raise(OnDataAvailable, this, socket);
        break;
    case FD_WRITE:
        raise(OnDataNeeded, this, socket);
        break;
    case FD_ACCEPT:
        raise(OnSessionAvailable, this, socket);
        break;
    case FD_CONNECT:
        raise(OnSessionConnected, this, socket);
        break;
    case FD_CLOSE:
        raise(OnSessionClosed, this, socket);
        break;
    default:
        break;
    }
}

// ---- blocking-call timer ----

void TSockets::StartBlockingTimer()
{
    // Computed wide, so a huge Timeout gives the longest timer rather than a wrapped short one.
    const auto milliseconds = std::min<std::int64_t>(std::int64_t{Timeout} * millisecondsPerSecond, UINT_MAX);
    if (Timeout > 0)
        SetTimer(Handle(), blockingTimerId, static_cast<UINT>(milliseconds));
}

void TSockets::StopBlockingTimer()
{
    if (Timeout > 0)
        KillTimer(Handle(), blockingTimerId);
}

void TSockets::HandleTimeout()
{
    KillTimer(Handle(), blockingTimerId); // fires at most once per arming
    if (!winsock_.WSAIsBlocking())
        return;
    winsock_.WSACancelBlockingCall();
    if (OnErrorOccurred) {
        OnErrorOccurred(this, FSocket, WSAETIMEDOUT, "Blocking call timed out");
        return;
    }
    Application().MessageBox("Error " + std::to_string(WSAETIMEDOUT) + "\r\nBlocking call timed out",
                             "WINSOCK CALL CANCELED", MB_OKCANCEL);
}

// ---- reports ----

void TSockets::ReportError(SOCKET Socket, const std::string& functionName, int code)
{
    const std::string description = ErrorText(code);
    if (OnErrorOccurred) {
        OnErrorOccurred(this, Socket, code, description);
        return;
    }
    const std::string text = "Error " + std::to_string(code) + " in function " + functionName + "\r\n" + description;
    Application().MessageBox(text, "WINSOCK ERROR", MB_OKCANCEL);
    // A failure must not look like success to whoever started the program.
    Application().Halt(1);
}

void TSockets::ReportMessage(const std::string& text)
{
    if (OnErrorOccurred) {
        OnErrorOccurred(this, FSocket, 0, text);
        return;
    }
    Application().MessageBox(text, "WINSOCK ERROR", MB_OKCANCEL);
}

std::string TSockets::ErrorText(int code)
{
    return winsockErrorText(code);
}

// ---- listening and serving ----

std::uint16_t TSockets::ResolvePort()
{
    const std::string text = Port.substr(0, portTextLimit);
    FServiceEntry = winsock_.getservbyname(text, "tcp");
    if (FServiceEntry)
        return FServiceEntry->s_port; // already in network byte order
    return qToBigEndian(static_cast<std::uint16_t>(StrToInt(text) & 0xFFFF));
}

void TSockets::SListen()
{
    if (Port.empty()) {
        ReportMessage("No Port Specified");
        return;
    }
    FAddress.sin_family = AF_INET_WS;
    FAddress.sin_addr = INADDR_ANY_WS;
    FAddress.sin_port = ResolvePort();
    FProtocolEntry = winsock_.getprotobyname("tcp");
    const int protocol = FProtocolEntry ? FProtocolEntry->p_proto : 0;

    FListenSocket = winsock_.socket(AF_INET_WS, SOCK_STREAM_WS, protocol);
    if (FListenSocket < 0)
        ReportError(-1, "socket", winsock_.WSAGetLastError());
    if (winsock_.bind(FListenSocket, &FAddress, addressLength) != 0) {
        ReportError(FListenSocket, "Bind", winsock_.WSAGetLastError());
        return;
    }
    if (winsock_.listen(FListenSocket, Backlog) != 0)
        ReportError(FListenSocket, "Listen", winsock_.WSAGetLastError());
    if (NonBlocking()) {
        if (winsock_.WSAAsyncSelect(FListenSocket, Handle(), WM_USER, listeningEvents) != 0)
            ReportError(FListenSocket, "WSAASyncSelect", winsock_.WSAGetLastError());
    } else {
        unsigned long blocking = 0;
        winsock_.ioctlsocket(FListenSocket, FIONBIO_WS, &blocking);
    }
}

SOCKET TSockets::SAccept()
{
    int length = addressLength;
    if (!NonBlocking())
        StartBlockingTimer();
    FSocket = winsock_.accept(FListenSocket, &FAddress, &length);
    // Taken now: the mode switch below fails on -1 and would overwrite the accept's code.
    const int acceptError = winsock_.WSAGetLastError();
    if (!NonBlocking()) {
        StopBlockingTimer();
        unsigned long blocking = 0;
        winsock_.ioctlsocket(FSocket, FIONBIO_WS, &blocking);
    }
    if (FSocket < 0)
        ReportError(FSocket, "Accept", acceptError);
    return FSocket;
}

void TSockets::CancelListen()
{
    if (NonBlocking())
        winsock_.WSAAsyncSelect(FListenSocket, Handle(), WM_USER, 0);
    winsock_.shutdown(FListenSocket, SD_BOTH);
    if (winsock_.closesocket(FListenSocket) != 0)
        ReportError(FListenSocket, "CancelListen (closesocket)", winsock_.WSAGetLastError());
    FListenSocket = INVALID_SOCKET;
}

std::string TSockets::GetLocalPort(SOCKET Socket)
{
    SOCKADDR_IN address{};
    int length = addressLength;
    winsock_.getsockname(Socket, &address, &length);
    return std::to_string(qFromBigEndian(address.sin_port));
}

std::string TSockets::GetPeerPort(SOCKET Socket)
{
    SOCKADDR_IN address{};
    int length = addressLength;
    winsock_.getpeername(Socket, &address, &length);
    return std::to_string(qFromBigEndian(address.sin_port));
}

void TSockets::SetText(const std::string& text)
{
    if (!NonBlocking())
        StartBlockingTimer();
    const int result = SendAll(FSocket, text);
    if (!NonBlocking())
        StopBlockingTimer();
    if (result < 0)
        ReportError(FSocket, "SetText (Send)", winsock_.WSAGetLastError());
}

void TSockets::Disconnect()
{
    if (NonBlocking())
        winsock_.WSAAsyncSelect(FSocket, Handle(), WM_USER, 0);
    if (winsock_.WSAIsBlocking())
        winsock_.WSACancelBlockingCall();
    winsock_.shutdown(FSocket, SD_BOTH);
    const LINGER abortive{1, 0};
    winsock_.setsockopt(FSocket, SOL_SOCKET_WS, SO_LINGER_WS, reinterpret_cast<const char*>(&abortive),
                        sizeof abortive);
    if (winsock_.closesocket(FSocket) != 0)
        ReportError(FSocket, "Disconnect (closesocket)", winsock_.WSAGetLastError());
    FSocket = INVALID_SOCKET;
}

// ---- serving several connections ----

int TSockets::SendOn(SOCKET Socket, const std::string& text)
{
    if (text.empty())
        return 0;
    const int sent = SendAll(Socket, text);
    return sent == static_cast<int>(text.size()) ? sent : SOCKET_ERROR;
}

int TSockets::SendAll(SOCKET Socket, const std::string& text)
{
    // A send may take only part of the text; the rest is sent until all is taken or a call
    // fails or takes nothing. Even an empty text makes one call, which checks the socket.
    const int length = static_cast<int>(text.size());
    int sent = 0;
    do {
        const int result = winsock_.send(Socket, text.data() + sent, length - sent, 0);
        if (result <= 0)
            return result < 0 ? SOCKET_ERROR : sent;
        sent += result;
    } while (sent < length);
    return sent;
}

int TSockets::ReceiveLength() const
{
    // A length of 0 or less would take nothing and announce the same bytes forever.
    return MaximumReceiveLength > 0 ? MaximumReceiveLength : defaultReceiveLength;
}

int TSockets::ReceiveOn(SOCKET Socket, std::string& text)
{
    // One buffer for every read: a fresh one per read would be zeroed each time.
    const int length = ReceiveLength();
    if (receiveBuffer_.size() < static_cast<std::size_t>(length))
        receiveBuffer_.resize(static_cast<std::size_t>(length));
    const int received = winsock_.recv(Socket, receiveBuffer_.data(), length, 0);
    if (received > 0)
        text.append(receiveBuffer_.data(), static_cast<std::size_t>(received));
    return received;
}

int TSockets::CloseGracefully(SOCKET Socket)
{
    // Unread bytes at the close would make the kernel reset the connection, and a reset
    // can destroy the reply before the peer has read it. Only what is waiting is read
    // (so this never blocks), a bounded number of times (so a flooding peer cannot hold us).
    std::vector<char> buffer;
    for (int reads = 0; reads < drainReadsLimit; ++reads) {
        unsigned long waiting = 0;
        if (winsock_.ioctlsocket(Socket, FIONREAD_WS, &waiting) != 0 || waiting == 0)
            break;
        buffer.resize(4096);
        if (winsock_.recv(Socket, buffer.data(), static_cast<int>(buffer.size()), 0) <= 0)
            break;
    }
    if (Socket == FSocket)
        FSocket = INVALID_SOCKET;
    // Without the abortive linger setting the close is graceful: what was sent goes out, then FIN.
    return winsock_.closesocket(Socket) == 0 ? 0 : SOCKET_ERROR;
}

// ---- connecting and receiving ----

void TSockets::SConnect()
{
    if (Port.empty()) {
        ReportMessage("No Port Specified");
        return;
    }
    if (IPAddr.empty()) {
        ReportMessage("No IP Address Specified");
        return;
    }
    FAddress.sin_family = AF_INET_WS;
    FAddress.sin_port = ResolvePort();

    const std::string host = IPAddr.substr(0, hostTextLimit);
    FAddress.sin_addr = winsock_.inet_addr(host);
    if (FAddress.sin_addr == INADDR_NONE_WS) {
        StartBlockingTimer(); // the lookup is bounded by Timeout in both modes
        FHostEntry = winsock_.gethostbyname(host);
        StopBlockingTimer();
        if (!FHostEntry || FHostEntry->h_addr_list.empty()) {
            ReportMessage("Invalid Host Address (not found)");
            return;
        }
        FAddress.sin_addr = FHostEntry->h_addr_list.front();
    }
    FProtocolEntry = winsock_.getprotobyname("tcp");
    const int protocol = FProtocolEntry ? FProtocolEntry->p_proto : 0;

    FSocket = winsock_.socket(AF_INET_WS, SOCK_STREAM_WS, protocol);
    if (FSocket < 0)
        ReportError(-1, "SConnect (socket)", winsock_.WSAGetLastError());
    if (NonBlocking()) {
        if (winsock_.WSAAsyncSelect(FSocket, Handle(), WM_USER, connectingEvents) != 0)
            ReportError(FSocket, "WSAAsyncSelect", winsock_.WSAGetLastError());
    } else {
        unsigned long blocking = 0;
        winsock_.ioctlsocket(FSocket, FIONBIO_WS, &blocking);
    }

    if (!NonBlocking())
        StartBlockingTimer();
    const int result = winsock_.connect(FSocket, &FAddress, addressLength);
    if (!NonBlocking())
        StopBlockingTimer();
    if (result != 0) {
        const int code = winsock_.WSAGetLastError();
        if (code != WSAEWOULDBLOCK)
            ReportError(FSocket, "SConnect", code);
    }
}

std::string TSockets::GetText()
{
    if (FSocket == INVALID_SOCKET)
        return {};
    const int length = ReceiveLength();
    std::vector<char> buffer(static_cast<std::size_t>(length));

    if (!NonBlocking())
        StartBlockingTimer();
    const int received = winsock_.recv(FSocket, buffer.data(), length, 0);
    if (!NonBlocking())
        StopBlockingTimer();

    if (received < 0) {
        ReportError(FSocket, "GetText (Recv)", winsock_.WSAGetLastError());
        return {};
    }
    // The text ends at the first NUL byte; bytes after it are taken but not returned.
    const auto count = static_cast<std::size_t>(received);
    return std::string(buffer.data(), ::strnlen(buffer.data(), count));
}
