// The display check: X and Wayland sockets tried with a connect (and X asked to set the connection up), platform
// plugins found by their metadata.
#include "platform/program/DisplayCheck.h"

#include "platform/posix/UniqueDescriptor.h"
#include "platform/program/XConnectionSetup.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Display number n is served over TCP at this port plus n, so display 10 is at 6010.
constexpr int firstXPort = 6000;
// A display on another host that answers nothing (a stale ssh forwarding) must not hold the start long.
constexpr std::chrono::milliseconds hostConnectLimit{3000};
// An authority file holds a few entries per display; anything far larger is not one.
constexpr off_t authorityLimit = 1 << 20;

// Keeps "not set" apart from "set but empty", which ChooseDisplay needs to word its failure.
std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

bool nonEmpty(const std::optional<std::string>& value)
{
    return value.has_value() && !value->empty();
}

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char may hold.
std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// False for empty text, which is how ParseXDisplay turns down ":" and ":0.".
bool allDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Connects to one address, waiting at most `limit`; true once connected, after `talk` (when
// given) has had the connected socket.
bool connectWithin(const sockaddr* address, socklen_t length, int family, std::chrono::milliseconds limit,
                   const std::function<void(int)>& talk = {})
{
    // Non-blocking, so that connect returns at once and the poll below sets how long to wait.
    const UniqueDescriptor socket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return false;
    if (::connect(socket.get(), address, length) != 0) {
        if (errno != EINPROGRESS)
            return false;
        pollfd waiting{socket.get(), POLLOUT, 0};
        // A result of 0 is the time limit and -1 an error; both count as not connected.
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1)
            return false;
        // The socket also becomes writable when the connect has failed, so the real outcome must
        // be fetched from SO_ERROR.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return false;
    }
    // The socket is still non-blocking here, so `talk` must poll before it reads. What it learns
    // does not change the result, which speaks of the connection only.
    if (talk)
        talk(socket.get());
    return true;
}

// Tries the host's addresses in the order the lookup gives them and stops at the first that
// connects. They share one time limit: if the first uses 1200 ms of the 3000, the next gets at
// most 1800.
bool hostPortReachable(const std::string& host, int port, const std::function<void(int)>& talk = {})
{
    addrinfo hints{};
    // Without a socket type the lookup could list the same address once for each type. The family
    // stays unset, so both IPv4 and IPv6 addresses are returned.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    // Started after the name lookup, so the limit covers the connects and not the lookup.
    const auto end = std::chrono::steady_clock::now() + hostConnectLimit;
    bool reached = false;
    for (const addrinfo* each = found; each != nullptr && !reached; each = each->ai_next) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Must stop here, since poll takes a negative timeout as waiting without end.
        if (left.count() <= 0)
            break;
        reached = connectWithin(each->ai_addr, each->ai_addrlen, each->ai_family, left, talk);
    }
    ::freeaddrinfo(found);
    return reached;
}

// Takes a file path or, with a leading '@', an abstract name; both go through connectWithin.
bool localSocketReachable(const std::string& path, const std::function<void(int)>& talk = {})
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its closing NUL, which the zeroed address supplies. Longer
    // paths are refused rather than cut, as a cut one would name another socket.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    socklen_t length = sizeof address;
    // The NUL takes the place of '@', so path.size() already counts it. The length must be exact
    // because trailing zero bytes would be part of an abstract name: "@/tmp/.X11-unix/X0" counts
    // 18 bytes after the family field.
    if (path.front() == '@') { // an abstract name: a leading NUL, and exactly the name's length
        address.sun_path[0] = '\0';
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    }
    // A local connect is answered at once: accepted, refused, or no such socket.
    return connectWithin(reinterpret_cast<const sockaddr*>(&address), length, AF_UNIX, hostConnectLimit, talk);
}

// The user's authority entries; none when the file is missing, unreadable or not a plain file of sensible size.
std::vector<XAuthority> userAuthorities()
{
    const std::string name = XAuthorityFileName();
    if (name.empty())
        return {};
    // Not blocking on a FIFO or a device put there.
    const UniqueDescriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info = {};
    // Checked on the open descriptor, not by name, so that the file examined is the one read
    // below. The limit is 1 MiB.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > authorityLimit)
        return {};
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    // One read may return less than asked, so reading goes on until the buffer is full. End of
    // file or an error ends it early, and the resize then drops the unfilled tail before parsing.
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return ParseXAuthorities(bytes);
}

std::string hostName()
{
    // Zeroed, with one byte kept back from gethostname, so the name ends in a NUL even if it was
    // cut. Empty when the call fails.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

// Whom the X library names as this connection's far end when it looks up the cookie: this
// host by name for a local socket or the loopback address, else the peer's address bytes.
std::pair<std::uint16_t, std::string> cookieAddress(int socket)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // A peer that cannot be told is treated like a local socket.
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family == AF_UNIX)
        return {XFamilyLocal, hostName()};
    std::string address;
    std::uint16_t family = XFamilyInternet;
    if (peer.ss_family == AF_INET6) {
        const auto& bytes = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
            address.assign(reinterpret_cast<const char*>(&bytes) + 12, 4);
        } else {
            if (IN6_IS_ADDR_LOOPBACK(&bytes))
                return {XFamilyLocal, hostName()};
            family = XFamilyInternet6;
            address.assign(reinterpret_cast<const char*>(&bytes), 16);
        }
    } else {
        // The bytes are copied as they lie in the socket address, in network order, with no
        // conversion.
        const auto& bytes = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
        address.assign(reinterpret_cast<const char*>(&bytes), 4);
    }
    // The length is given because the text holds NUL bytes; without it the string would stop after
    // the first byte and never match.
    if (family == XFamilyInternet && address == std::string("\x7f\0\0\x01", 4))
        return {XFamilyLocal, hostName()};
    return {family, address};
}

// Sends the setup request with the user's cookie for display `number` and reads the first byte
// of the answer: 1 is success; 0 (failed) and 2 (more authentication) are what the X library
// gives up on. A server that says nothing within the limit is left for Qt to judge.
XAnswer askXServer(int socket, const std::string& number)
{
    // The cookie depends on the far end, so the address is worked out from the connected socket,
    // not from the display name.
    const auto [family, address] = cookieAddress(socket);
    const XCookieChoice choice = ChooseXCookie(userAuthorities(), family, address, number);
    // Nothing is sent in this case; the connection alone counts as a yes.
    if (!choice.known)
        return XAnswer::Accepted;
    const std::string request = XSetupRequest(choice.cookie);
    // MSG_NOSIGNAL keeps a server that has already closed the connection from ending the program
    // with SIGPIPE. A request sent only in part counts as no server.
    if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return XAnswer::NoServer;
    pollfd waiting{socket, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(hostConnectLimit.count())) != 1)
        return XAnswer::Accepted;
    // A closed connection also wakes the poll; recv then returns 0, which counts as no server.
    char status = 0;
    if (::recv(socket, &status, 1, 0) != 1)
        return XAnswer::NoServer;
    return status == 1 ? XAnswer::Accepted : XAnswer::AuthorisationRefused;
}

std::string quoted(const std::string& text)
{
    return '\'' + text + '\'';
}

std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string text;
    for (const std::string& item : items)
        text.append(text.empty() ? "" : separator).append(item);
    return text;
}

// Only the name is lowered here, so the list must already be in lower case, as AvailablePlatforms
// returns it.
bool installed(const std::vector<std::string>& platforms, const std::string& name)
{
    return std::find(platforms.begin(), platforms.end(), lowered(name)) != platforms.end();
}

// Matches variants such as "wayland-egl" too. Expects a lower-case name, which chosenPlatform
// makes.
bool isWayland(const std::string& name)
{
    return name == "wayland" || name.starts_with("wayland-");
}

// Whether the display of one installed platform can be reached; the reason when not.
std::string unreachableReason(const std::string& name, const DisplayEnvironment& environment,
                              const DisplayProbes& probes)
{
    if (name == "xcb") {
        const std::string display = environment.display.value_or("");
        if (display.empty())
            return "cannot open display '' (DISPLAY is not set or empty)";
        // An empty reason means reachable. NoServer leaves the switch for the plain message after
        // it.
        switch (probes.xAnswer(display)) {
        case XAnswer::Accepted:
            return "";
        case XAnswer::AuthorisationRefused:
            return "cannot open display " + quoted(display) + ": authorisation refused";
        case XAnswer::NoServer:
            break;
        }
        return "cannot open display " + quoted(display);
    }
    if (isWayland(name)) {
        const std::string path = WaylandSocketPath(environment);
        // Used for the message only; its fallback must stay the same as in WaylandSocketPath, or
        // the message would name another display than the one tried.
        const std::string display = nonEmpty(environment.waylandDisplay) ? *environment.waylandDisplay : "wayland-0";
        if (path.empty())
            return "cannot open Wayland display " + quoted(display) + " (XDG_RUNTIME_DIR is not set)";
        return probes.waylandReachable(path) ? "" : "cannot open Wayland display " + quoted(display);
    }
    return ""; // offscreen, minimal and the like need no display
}

// QT_QPA_PLATFORM names the platform (a list of them, each with its arguments after ':').
DisplayChoice chosenPlatform(const DisplayEnvironment& environment, const DisplayProbes& probes)
{
    const std::vector<std::string> platforms = probes.platforms();
    std::string firstFailure;
    // The value must be set; ChooseDisplay makes sure of it before calling.
    std::string rest = *environment.platform;
    while (true) {
        const std::size_t semicolon = rest.find(';');
        // Without a ';' the count is npos and the whole rest is taken. "XCB:a=1;offscreen" gives
        // the names "xcb" and then "offscreen".
        const std::string candidate = rest.substr(0, semicolon);
        const std::string name = lowered(candidate.substr(0, candidate.find(':')));
        std::string failure;
        if (!installed(platforms, name))
            failure = "unknown display platform " + quoted(name) +
                      " (QT_QPA_PLATFORM); installed: " + joined(platforms, ", ");
        else
            failure = unreachableReason(name, environment, probes);
        // One usable entry is enough. The empty choice leaves QT_QPA_PLATFORM as it stands, with
        // its order and arguments.
        if (failure.empty())
            return {};
        // When no entry works, the failure shown is that of the first, the most preferred one.
        if (firstFailure.empty())
            firstFailure = failure;
        if (semicolon == std::string::npos)
            break;
        rest = rest.substr(semicolon + 1);
    }
    return {"", firstFailure};
}

} // namespace

// A snapshot: variables changed later are not seen, so the command line's -platform and -display
// must be in the environment before this is called.
DisplayEnvironment ProcessDisplayEnvironment()
{
    return {variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("XDG_RUNTIME_DIR"), variable("QT_QPA_PLATFORM")};
}

// The order must follow the fields of DisplayProbes, as they are filled by position.
DisplayProbes SystemDisplayProbes()
{
    return {XDisplayAnswer, LocalSocketReachable, AvailablePlatforms};
}

DisplayChoice ChooseDisplay(const DisplayEnvironment& environment, const DisplayProbes& probes)
{
    // A named platform decides alone: DISPLAY and WAYLAND_DISPLAY then matter only if an entry of
    // it needs them.
    if (nonEmpty(environment.platform))
        return chosenPlatform(environment, probes);
    const bool x = nonEmpty(environment.display);
    const bool wayland = nonEmpty(environment.waylandDisplay);
    if (!x && !wayland) {
        if (environment.display.has_value())
            return {"", "cannot open display '' (DISPLAY is empty)"};
        return {"", "no display found (DISPLAY or WAYLAND_DISPLAY is not set)"};
    }
    // Fetched once for both checks, since the system's probe goes through the plugin folders and
    // reads each file's metadata.
    const std::vector<std::string> platforms = probes.platforms();
    std::vector<std::string> failures;
    bool xWorks = false;
    bool waylandWorks = false;
    if (x) {
        std::string failure = unreachableReason("xcb", environment, probes);
        // Looked at only after the display has answered, so a missing plugin is named only when it
        // is what stands in the way.
        if (failure.empty() && !installed(platforms, "xcb"))
            failure = "display " + quoted(*environment.display) +
                      " needs Qt's X11 platform plugin (Debian package qt6-qpa-plugins)";
        xWorks = failure.empty();
        if (!xWorks)
            failures.push_back(failure);
    }
    if (wayland) {
        std::string failure = unreachableReason("wayland", environment, probes);
        if (failure.empty() && !installed(platforms, "wayland"))
            failure = "Wayland display " + quoted(*environment.waylandDisplay) +
                      " needs Qt's Wayland platform plugin (Debian package qt6-wayland)";
        waylandWorks = failure.empty();
        if (!waylandWorks)
            failures.push_back(failure);
    }
    // With both working the choice is left to Qt.
    if (xWorks && waylandWorks)
        return {};
    // Names the one that works, so that Qt does not try the other, which has just failed.
    if (xWorks)
        return {"xcb", ""};
    if (waylandWorks)
        return {"wayland", ""};
    // At least one display was named and failed, so this text is not empty; callers tell failure
    // by that. With both it reads like "cannot open display ':0'; cannot open Wayland display
    // 'wayland-0'".
    return {"", joined(failures, "; ")};
}

// Takes the name apart from the outside in: protocol prefix, then host, then number and screen.
// "tcp/box:10.0" gives host "box", number "10" and port 6010; the screen is checked but not kept.
std::optional<XDisplayAddress> ParseXDisplay(const std::string& display)
{
    std::string rest = display;
    bool tcp = false;
    if (rest.starts_with("unix/")) {
        rest = rest.substr(5);
    } else if (rest.starts_with("tcp/")) {
        rest = rest.substr(4);
        tcp = true;
    }
    // The last colon is the one that counts, because an IPv6 host has colons of its own: "[::1]:0"
    // splits into "[::1]" and "0".
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    std::string host = rest.substr(0, colon);
    const std::string numberAndScreen = rest.substr(colon + 1);
    const std::size_t dot = numberAndScreen.find('.');
    const std::string number = numberAndScreen.substr(0, dot);
    // Four digits at most keep std::stoi from overflowing and the port within range: 6000 + 9999
    // is 15999.
    if (!allDigits(number) || number.size() > 4 ||
        (dot != std::string::npos && !allDigits(numberAndScreen.substr(dot + 1))))
        return std::nullopt;
    // The brackets only mark off the host in the display name; the lookup takes the bare address.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    XDisplayAddress address;
    address.number = number;
    // ":1" and "unix:1" both lead to /tmp/.X11-unix/X1. The "tcp/" prefix rules the local socket
    // out even with no host, so "tcp/:1" becomes localhost at port 6001.
    if (!tcp && (host.empty() || host == "unix")) {
        address.socketPath = "/tmp/.X11-unix/X" + number;
        return address;
    }
    address.host = host.empty() ? "localhost" : host;
    address.port = firstXPort + std::stoi(number);
    return address;
}

// Only connects and sends nothing, so a server that would refuse the user's cookie still counts as
// reachable; XDisplayAnswer tells the two apart.
bool XDisplayReachable(const std::string& display)
{
    const auto address = ParseXDisplay(display);
    if (!address)
        return false;
    if (!address->socketPath.empty()) // the server listens at the file and at the abstract name
        return LocalSocketReachable(address->socketPath) || LocalSocketReachable('@' + address->socketPath);
    return hostPortReachable(address->host, address->port);
}

XAnswer XDisplayAnswer(const std::string& display)
{
    const auto address = ParseXDisplay(display);
    if (!address)
        return XAnswer::NoServer;
    XAnswer answer = XAnswer::NoServer;
    // Runs only on a connected socket, so the answer stays NoServer when no connection is made.
    const auto talk = [&](int socket) { answer = askXServer(socket, address->number); };
    if (!address->socketPath.empty()) {
        // The file is tried only when the abstract name takes no connection. Once connected, the
        // server's answer stands, even a refusal.
        if (!localSocketReachable('@' + address->socketPath, talk))
            localSocketReachable(address->socketPath, talk);
    } else {
        hostPortReachable(address->host, address->port, talk);
    }
    return answer;
}

std::string WaylandSocketPath(const DisplayEnvironment& environment)
{
    const std::string display = nonEmpty(environment.waylandDisplay) ? *environment.waylandDisplay : "wayland-0";
    // front() needs a non-empty name, which the fallback above guarantees.
    if (display.front() == '/')
        return display;
    if (!nonEmpty(environment.runtimeDir))
        return "";
    return *environment.runtimeDir + '/' + display;
}

// Gives the probe its one-parameter form, without the `talk` of the function above.
bool LocalSocketReachable(const std::string& path)
{
    return localSocketReachable(path);
}

std::vector<std::string> AvailablePlatforms()
{
    // The plugin folder and those of QT_PLUGIN_PATH hold platform plugins in a "platforms"
    // subfolder, while QT_QPA_PLATFORM_PLUGIN_PATH names such folders directly, so nothing is
    // added to them.
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms")};
    for (const QString& folder : qEnvironmentVariable("QT_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts))
        folders << folder + QStringLiteral("/platforms");
    for (const QString& folder : qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts))
        folders << folder;
    std::vector<std::string> platforms;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList(QDir::Files)) {
            // A file that is no Qt plugin has empty metadata and so adds no keys. One plugin may
            // list several.
            const QJsonObject meta = QPluginLoader(dir.filePath(file)).metaData();
            for (const QJsonValue key :
                 meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray()) {
                const std::string name = lowered(key.toString().toStdString());
                // The same plugin may turn up in more than one folder; each key is kept once.
                if (!name.empty() && std::find(platforms.begin(), platforms.end(), name) == platforms.end())
                    platforms.push_back(name);
            }
        }
    }
    // Sorted, so the list shown in the failure message does not depend on the folder order.
    std::sort(platforms.begin(), platforms.end());
    return platforms;
}
