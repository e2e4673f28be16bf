// TSockets: notification dispatch, the blocking-call timer, error reports and the socket operations.
#include "sockets/Sockets.h"

#include "platform/forms/Application.h"
#include "platform/forms/ConvertError.h"
#include "platform/winsock/SocketAddress.h"

#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr UINT blockingTimerId = 10;
constexpr UINT staggerTimerId = 11;
constexpr int millisecondsPerSecond = 1000;
constexpr int highestDispatchedError = 10000;
constexpr WORD winsockVersion = 0x0101;
constexpr long listeningEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;   // 43
constexpr long connectingEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE; // 51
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

TSockets::TSockets(QObject* owner, WinSockApi& winsock)
    : QObject(owner), winsock_(winsock), attempt_(winsock, &window_, WM_USER, connectingEvents, staggerTimerId)
{
    window_.setProcedure([this](UINT msg, WPARAM wParam, LPARAM lParam) { handleMessage(msg, wParam, lParam); });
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

void TSockets::handleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    emptiedSocket_ = INVALID_SOCKET; // bytes may have arrived since the last notification
    if (msg == WM_USER)
        HandleNotification(wParam, lParam);
    else if (msg == WM_TIMER && wParam == staggerTimerId)
        attempt_.startNext();
    else if (msg == WM_TIMER)
        HandleTimeout();
    if (attempt_.racing())
        FSocket = attempt_.current();
}

// ---- notifications ----

void TSockets::HandleNotification(WPARAM wParam, LPARAM lParam)
{
    const auto socket = static_cast<SOCKET>(wParam);
    const int event = LOWORD(lParam);
    const int error = HIWORD(lParam);
    switch (attempt_.notice(socket, event, error)) {
    case ConnectAttempt::Outcome::Dropped:
        return;
    case ConnectAttempt::Outcome::Won:
    case ConnectAttempt::Outcome::Lost:
        FSocket = socket;
        FAddress = attempt_.decided();
        break;
    case ConnectAttempt::Outcome::NotOurs:
        break;
    }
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
        // All that came before the close has been received, and nothing comes after it.
        emptiedSocket_ = error == 0 ? socket : INVALID_SOCKET;
        noteEnded(socket);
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

class TSockets::BlockingTimerScope
{
public:
    BlockingTimerScope(TSockets& sockets, bool armed) : sockets_(sockets), armed_(armed)
    {
        if (armed_)
            sockets_.StartBlockingTimer();
    }
    ~BlockingTimerScope()
    {
        if (armed_)
            sockets_.StopBlockingTimer();
    }
    BlockingTimerScope(const BlockingTimerScope&) = delete;
    BlockingTimerScope& operator=(const BlockingTimerScope&) = delete;

private:
    TSockets& sockets_;
    bool armed_;
};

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
    noteEnded(Socket);
    const std::string& description = ErrorText(code);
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

const std::string& TSockets::ErrorText(int code)
{
    return winsockErrorText(code);
}

// ---- connections that end ----

void TSockets::noteEnded(SOCKET Socket)
{
    if (Socket != INVALID_SOCKET && Socket == FSocket)
        endedSocket_ = Socket;
}

void TSockets::closeEndedConnection()
{
    // Nothing reaches a replaced connection any more, so one that is over would hold its
    // descriptor for the rest of the run. Its queued notifications still arrive.
    if (FSocket != INVALID_SOCKET && FSocket == endedSocket_)
        winsock_.closesocket(FSocket); // a failure here changes nothing for the new connection
    endedSocket_ = INVALID_SOCKET;
}

// ---- listening and serving ----

std::optional<std::uint16_t> TSockets::resolvePort(const std::string& caller)
{
    const std::string text = Port.substr(0, portTextLimit);
    FServiceEntry = winsock_.getservbyname(text, "tcp");
    if (FServiceEntry)
        return FServiceEntry->s_port; // already in network byte order
    if (winsock_.WSAGetLastError() == WSAEMFILE) {
        // Not an unknown name: the database could not be opened, and no socket could be either.
        ReportError(INVALID_SOCKET, caller + " (getservbyname)", WSAEMFILE);
        return std::nullopt;
    }
    return qToBigEndian(static_cast<std::uint16_t>(StrToInt(text) & 0xFFFF));
}

void TSockets::SListen()
{
    if (Port.empty()) {
        ReportMessage("No Port Specified");
        return;
    }
    const auto port = resolvePort("SListen");
    if (!port)
        return;
    FProtocolEntry = winsock_.getprotobyname("tcp");
    const int protocol = FProtocolEntry ? FProtocolEntry->p_proto : 0;

    // One socket for both families: IPv6, taking IPv4 peers too. A machine without IPv6 gets IPv4 alone.
    SOCKADDR_IN6 anyAddress;
    anyAddress.sin6_family = AF_INET6_WS;
    anyAddress.sin6_port = *port;
    FAddress = storageOf(anyAddress);
    FListenSocket = winsock_.socket(AF_INET6_WS, SOCK_STREAM_WS, protocol);
    if (FListenSocket < 0 && winsock_.WSAGetLastError() == WSAEAFNOSUPPORT) {
        FAddress = ipv4Address(INADDR_ANY_WS, anyAddress.sin6_port);
        FListenSocket = winsock_.socket(AF_INET_WS, SOCK_STREAM_WS, protocol);
    }
    if (FListenSocket < 0)
        ReportError(-1, "socket", winsock_.WSAGetLastError());
    else if (FAddress.ss_family == AF_INET6_WS) {
        const DWORD bothFamilies = 0; // explicitly: the system's default may be IPv6 only
        if (winsock_.setsockopt(FListenSocket, IPPROTO_IPV6_WS, IPV6_V6ONLY_WS,
                                reinterpret_cast<const char*>(&bothFamilies), sizeof bothFamilies) != 0)
            ReportError(FListenSocket, "setsockopt (IPV6_V6ONLY)", winsock_.WSAGetLastError());
    }
    if (winsock_.bind(FListenSocket, &FAddress, recordLength(FAddress)) != 0) {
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
    int length = sizeof FAddress;
    int acceptError = 0;
    {
        const BlockingTimerScope timer(*this, !NonBlocking());
        closeEndedConnection();
        FSocket = winsock_.accept(FListenSocket, &FAddress, &length);
        // Taken now: the mode switch below fails on -1 and would overwrite the accept's code.
        acceptError = winsock_.WSAGetLastError();
    }
    if (!NonBlocking()) {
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
    SOCKADDR_STORAGE address;
    int length = sizeof address;
    winsock_.getsockname(Socket, &address, &length);
    return std::to_string(qFromBigEndian(portOf(address)));
}

std::string TSockets::GetPeerPort(SOCKET Socket)
{
    SOCKADDR_STORAGE address;
    int length = sizeof address;
    winsock_.getpeername(Socket, &address, &length);
    return std::to_string(qFromBigEndian(portOf(address)));
}

void TSockets::SetText(const std::string& text)
{
    int result = 0;
    {
        const BlockingTimerScope timer(*this, !NonBlocking());
        result = sendAll(FSocket, text);
    }
    if (result < 0)
        ReportError(FSocket, "SetText (Send)", winsock_.WSAGetLastError());
}

void TSockets::Disconnect()
{
    attempt_.abandon(FSocket); // the other sockets of a connect still racing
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

int TSockets::sendOn(SOCKET Socket, const std::string& text)
{
    if (text.empty())
        return 0;
    const int sent = sendAll(Socket, text);
    return sent == static_cast<int>(text.size()) ? sent : SOCKET_ERROR;
}

int TSockets::sendAll(SOCKET Socket, const std::string& text)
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

int TSockets::receiveLength() const
{
    // A length of 0 or less would take nothing and announce the same bytes forever.
    return MaximumReceiveLength > 0 ? MaximumReceiveLength : defaultReceiveLength;
}

int TSockets::receiveOn(SOCKET Socket, std::string& text)
{
    // One buffer for every read: a fresh one per read would be zeroed each time.
    const int length = receiveLength();
    if (receiveBuffer_.size() < static_cast<std::size_t>(length))
        receiveBuffer_.resize(static_cast<std::size_t>(length));
    const int received = winsock_.recv(Socket, receiveBuffer_.data(), length, 0);
    if (received > 0)
        text.append(receiveBuffer_.data(), static_cast<std::size_t>(received));
    // A read that took less than it asked for emptied what had arrived (0: the peer closed).
    if (received >= 0 && received < length)
        emptiedSocket_ = Socket;
    else if (Socket == emptiedSocket_)
        emptiedSocket_ = INVALID_SOCKET;
    return received;
}

int TSockets::closeGracefully(SOCKET Socket)
{
    // Unread bytes at the close would make the kernel reset the connection, and a reset
    // can destroy the reply before the peer has read it.
    if (Socket != emptiedSocket_)
        drainWaiting(Socket);
    if (Socket == FSocket)
        FSocket = INVALID_SOCKET;
    // Without the abortive linger setting the close is graceful: what was sent goes out, then FIN.
    return winsock_.closesocket(Socket) == 0 ? 0 : SOCKET_ERROR;
}

void TSockets::drainWaiting(SOCKET Socket)
{
    // Only what is waiting is read (so this never blocks), a bounded number of times (so a
    // flooding peer cannot hold us). A socket emptied while the current notification is
    // handled needs no look: bytes arriving after that read come as late as ones arriving
    // after a look would.
    std::vector<char> buffer;
    for (int reads = 0; reads < drainReadsLimit; ++reads) {
        unsigned long waiting = 0;
        if (winsock_.ioctlsocket(Socket, FIONREAD_WS, &waiting) != 0 || waiting == 0)
            break;
        buffer.resize(4096);
        if (winsock_.recv(Socket, buffer.data(), static_cast<int>(buffer.size()), 0) <= 0)
            break;
    }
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
    const auto port = resolvePort("SConnect");
    if (!port)
        return;
    std::vector<SOCKADDR_STORAGE> addresses = hostAddresses(IPAddr.substr(0, hostTextLimit));
    if (addresses.empty())
        return;
    for (SOCKADDR_STORAGE& address : addresses)
        setPort(address, *port);
    FAddress = addresses.front();
    FProtocolEntry = winsock_.getprotobyname("tcp");
    const int protocol = FProtocolEntry ? FProtocolEntry->p_proto : 0;

    closeEndedConnection();
    if (NonBlocking()) {
        attempt_.start(addresses, protocol,
                       [this, protocol](const SOCKADDR_STORAGE& last) { connectTo(last, protocol); });
        if (attempt_.racing())
            FSocket = attempt_.current();
    } else {
        connectInTurn(addresses, protocol);
    }
}

std::vector<SOCKADDR_STORAGE> TSockets::hostAddresses(const std::string& host)
{
    const std::uint32_t dotted = winsock_.inet_addr(host);
    if (dotted != INADDR_NONE_WS)
        return {ipv4Address(dotted)};
    // IPv6 text is taken as it is, also in the brackets of a URL.
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    ADDRINFO numeric;
    numeric.ai_flags = AI_NUMERICHOST_WS;
    numeric.ai_family = AF_INET6_WS;
    std::vector<ADDRINFO> found;
    if (winsock_.getaddrinfo(bracketed ? host.substr(1, host.size() - 2) : host, numeric, found) == 0 && !found.empty())
        return {found.front().ai_addr};

    int error = 0;
    {
        const BlockingTimerScope timer(*this, true); // the lookup is bounded by Timeout in both modes
        error = winsock_.getaddrinfo(host, ADDRINFO{}, found);
    }
    if (error != 0 || found.empty()) {
        ReportMessage("Invalid Host Address (not found)");
        return {};
    }
    std::vector<SOCKADDR_STORAGE> addresses;
    for (const ADDRINFO& entry : found)
        addresses.push_back(entry.ai_addr);
    return addresses;
}

void TSockets::connectTo(const SOCKADDR_STORAGE& address, int protocol)
{
    FAddress = address;
    FSocket = winsock_.socket(address.ss_family, SOCK_STREAM_WS, protocol);
    if (FSocket < 0)
        ReportError(-1, "SConnect (socket)", winsock_.WSAGetLastError());
    if (NonBlocking()) {
        if (winsock_.WSAAsyncSelect(FSocket, Handle(), WM_USER, connectingEvents) != 0)
            ReportError(FSocket, "WSAAsyncSelect", winsock_.WSAGetLastError());
    } else {
        unsigned long blocking = 0;
        winsock_.ioctlsocket(FSocket, FIONBIO_WS, &blocking);
    }

    int result = 0;
    {
        const BlockingTimerScope timer(*this, !NonBlocking());
        result = winsock_.connect(FSocket, &FAddress, recordLength(FAddress));
    }
    if (result != 0) {
        const int code = winsock_.WSAGetLastError();
        if (code != WSAEWOULDBLOCK)
            ReportError(FSocket, "SConnect", code);
    }
}

void TSockets::connectInTurn(const std::vector<SOCKADDR_STORAGE>& addresses, int protocol)
{
    for (std::size_t i = 0; i + 1 < addresses.size(); ++i) {
        FAddress = addresses[i];
        FSocket = winsock_.socket(FAddress.ss_family, SOCK_STREAM_WS, protocol);
        if (FSocket < 0)
            continue; // e.g. an IPv6 address on a machine without IPv6
        unsigned long blocking = 0;
        winsock_.ioctlsocket(FSocket, FIONBIO_WS, &blocking);
        int result = 0;
        {
            const BlockingTimerScope timer(*this, true);
            result = winsock_.connect(FSocket, &FAddress, recordLength(FAddress));
        }
        const int code = winsock_.WSAGetLastError();
        if (result == 0)
            return;
        if (code == WSAEINTR || FSocket == INVALID_SOCKET) { // cancelled or timed out: no further address
            ReportError(FSocket, "SConnect", code);
            return;
        }
        winsock_.closesocket(FSocket);
    }
    connectTo(addresses.back(), protocol);
}

std::string TSockets::GetText()
{
    // The text ends at the first NUL byte; bytes after it are taken but not returned.
    std::string text = getBytes();
    text.resize(::strnlen(text.data(), text.size()));
    return text;
}

std::string TSockets::getBytes()
{
    if (FSocket == INVALID_SOCKET)
        return {};
    const int length = receiveLength();
    std::string bytes(static_cast<std::size_t>(length), '\0');

    int received = 0;
    {
        const BlockingTimerScope timer(*this, !NonBlocking());
        received = winsock_.recv(FSocket, bytes.data(), length, 0);
    }

    if (received < 0) {
        ReportError(FSocket, "GetText (Recv)", winsock_.WSAGetLastError());
        return {};
    }
    bytes.resize(static_cast<std::size_t>(received));
    return bytes;
}
