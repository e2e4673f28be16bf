// The display check: which platform an environment leads to (a table, over probes of the test's own), the parts of
// an X display name, and the real probes against sockets this test listens on.
#include "platform/program/DisplayCheck.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Probes that see what a case says is there; an X display named "refusing:..." refuses the authorisation.
DisplayProbes probesOf(std::set<std::string> reachable, std::vector<std::string> platforms)
{
    // The lambdas hold copies of the sets, because the probes are used after this function and its
    // parameters are gone.
    return {[reachable](const std::string& display) {
                // Membership is tested first, so a `refusing:3` has to be listed as reachable too,
                // or it counts as no server at all.
                if (!reachable.contains(display))
                    return XAnswer::NoServer;
                return display.starts_with("refusing") ? XAnswer::AuthorisationRefused : XAnswer::Accepted;
            },
            [reachable](const std::string& path) { return reachable.contains(path); },
            [platforms] { return platforms; }};
}

// The platforms of a full installation. Cases about a missing plugin give a shorter list of their
// own.
const std::vector<std::string> installed = {"minimal", "offscreen", "wayland", "wayland-egl", "xcb"};

// With no platform named, X alone gives `xcb`, Wayland alone gives `wayland`, and both together
// give an empty platform, which leaves the choice to Qt. A display that fails is passed over when
// the other one works; if both fail, the two messages are joined with a semicolon.
TEST(DisplayCheck, ChoiceForEachEnvironment)
{
    // Not the same as an empty string: a DISPLAY that is not set and one that is set but empty
    // lead to different messages.
    const std::optional<std::string> unset;
    const struct
    {
        const char* what;
        DisplayEnvironment environment; // display, Wayland display, runtime folder, platform
        // Holds X display names and Wayland socket paths side by side. `wayland-1` with the folder
        // `/run/user/1` is looked up as `/run/user/1/wayland-1`, while an absolute path is looked
        // up unchanged.
        std::set<std::string> reachable;
        std::vector<std::string> platforms;
        // An empty failure means the program can start. If the platform is empty too, nothing is
        // overridden, as with `offscreen` named in the environment.
        DisplayChoice expected;
    } cases[] = {
        {"nothing set",
         {unset, unset, "/run/user/1", unset},
         {},
         installed,
         {"", "no display found (DISPLAY or WAYLAND_DISPLAY is not set)"}},
        {"an empty DISPLAY",
         {"", unset, "/run/user/1", unset},
         {},
         installed,
         {"", "cannot open display '' (DISPLAY is empty)"}},
        {"X reachable", {":0", unset, "/run/user/1", unset}, {":0"}, installed, {"xcb", ""}},
        {"X not reachable", {":99", unset, "/run/user/1", unset}, {}, installed, {"", "cannot open display ':99'"}},
        {"X refusing the authorisation",
         {"refusing:3", unset, "/run/user/1", unset},
         {"refusing:3"},
         installed,
         {"", "cannot open display 'refusing:3': authorisation refused"}},
        {"X refusing, Wayland there",
         {"refusing:3", "wayland-0", "/run/user/1", unset},
         {"refusing:3", "/run/user/1/wayland-0"},
         installed,
         {"wayland", ""}},
        {"xcb named, X refusing",
         {"refusing:3", unset, "/run/user/1", "xcb"},
         {"refusing:3"},
         installed,
         {"", "cannot open display 'refusing:3': authorisation refused"}},
        {"X without its plugin",
         {":0", unset, "/run/user/1", unset},
         {":0"},
         {"offscreen"},
         {"", "display ':0' needs Qt's X11 platform plugin (Debian package qt6-qpa-plugins)"}},
        {"Wayland alone",
         {unset, "wayland-1", "/run/user/1", unset},
         {"/run/user/1/wayland-1"},
         installed,
         {"wayland", ""}},
        {"Wayland at an absolute path",
         {unset, "/tmp/w/sock", unset, unset},
         {"/tmp/w/sock"},
         installed,
         {"wayland", ""}},
        {"Wayland without a runtime folder",
         {unset, "wayland-1", unset, unset},
         {},
         installed,
         {"", "cannot open Wayland display 'wayland-1' (XDG_RUNTIME_DIR is not set)"}},
        {"Wayland not reachable",
         {unset, "wayland-9", "/run/user/1", unset},
         {},
         installed,
         {"", "cannot open Wayland display 'wayland-9'"}},
        {"Wayland without its plugin",
         {unset, "wayland-1", "/run/user/1", unset},
         {"/run/user/1/wayland-1"},
         {"xcb"},
         {"", "Wayland display 'wayland-1' needs Qt's Wayland platform plugin (Debian package qt6-wayland)"}},
        {"both reachable: Qt's own choice",
         {":0", "wayland-1", "/run/user/1", unset},
         {":0", "/run/user/1/wayland-1"},
         installed,
         {"", ""}},
        {"a stale X beside a live Wayland",
         {":99", "wayland-1", "/run/user/1", unset},
         {"/run/user/1/wayland-1"},
         installed,
         {"wayland", ""}},
        {"a stale Wayland beside a live X", {":0", "wayland-9", "/run/user/1", unset}, {":0"}, installed, {"xcb", ""}},
        {"neither reachable",
         {":99", "wayland-9", "/run/user/1", unset},
         {},
         installed,
         {"", "cannot open display ':99'; cannot open Wayland display 'wayland-9'"}},
        {"offscreen needs no display", {unset, unset, unset, "offscreen"}, {}, installed, {"", ""}},
        {"minimal with arguments", {unset, unset, unset, "minimal:enable_fonts"}, {}, installed, {"", ""}},
        {"an unknown platform",
         {":0", unset, unset, "bogus"},
         {":0"},
         {"offscreen", "xcb"},
         {"", "unknown display platform 'bogus' (QT_QPA_PLATFORM); installed: offscreen, xcb"}},
        {"xcb named, X not reachable", {":99", unset, unset, "xcb"}, {}, installed, {"", "cannot open display ':99'"}},
        {"wayland named, WAYLAND_DISPLAY not set",
         {unset, unset, "/run/user/1", "wayland"},
         {},
         installed,
         {"", "cannot open Wayland display 'wayland-0'"}},
        {"a list: the first that works", {":99", unset, unset, "xcb;offscreen"}, {}, installed, {"", ""}},
        {"a list: none works", {":99", unset, unset, "xcb;bogus"}, {}, installed, {"", "cannot open display ':99'"}},
    };
    for (const auto& c : cases) {
        const DisplayChoice choice = ChooseDisplay(c.environment, probesOf(c.reachable, c.platforms));
        EXPECT_EQ(choice.platform, c.expected.platform) << c.what;
        EXPECT_EQ(choice.failure, c.expected.failure) << c.what;
    }
}

TEST(DisplayCheck, PartsOfAnXDisplayName)
{
    // A name leads either to a local socket path or to a host and port, never both. The port is
    // 6000 plus the display number, so `localhost:10.0` gives 6010, and it stays 0 for a local
    // socket. The screen after the dot is checked but not kept: `:12.1` gives X12, and `:0.x` is
    // refused. `:99999` is refused as well; 6000 + 99999 would be no valid port.
    const struct
    {
        const char* display;
        bool valid;
        std::string socketPath;
        std::string host;
        int port;
    } cases[] = {
        {":0", true, "/tmp/.X11-unix/X0", "", 0},
        {":12.1", true, "/tmp/.X11-unix/X12", "", 0},
        {"unix:3", true, "/tmp/.X11-unix/X3", "", 0},
        {"unix/:4", true, "/tmp/.X11-unix/X4", "", 0},
        {"localhost:10.0", true, "", "localhost", 6010},
        {"tcp/:2", true, "", "localhost", 6002},
        {"[::1]:5", true, "", "::1", 6005},
        {"host.example:0", true, "", "host.example", 6000},
        {"", false, "", "", 0},
        {"wayland-0", false, "", "", 0},
        {":", false, "", "", 0},
        {":x", false, "", "", 0},
        {":0.x", false, "", "", 0},
        {":99999", false, "", "", 0},
    };
    for (const auto& c : cases) {
        const auto address = ParseXDisplay(c.display);
        // Stops the test on a mismatch, so below this point an address is there exactly when the
        // row calls for one.
        ASSERT_EQ(address.has_value(), c.valid) << c.display;
        if (!address)
            continue;
        EXPECT_EQ(address->socketPath, c.socketPath) << c.display;
        EXPECT_EQ(address->host, c.host) << c.display;
        EXPECT_EQ(address->port, c.port) << c.display;
    }
}

// A listening local socket at a path, or at an abstract name ("@..."), while the object lives.
class LocalListener
{
public:
    // Expects a path that is not empty and fits into `sun_path`. The constructor reports no
    // failure itself; callers ask `listening()`.
    explicit LocalListener(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Zeroed, so that a path copied without its terminator still ends in a NUL.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        socklen_t length = sizeof address;
        // An abstract name starts with a NUL byte in place of the `@`, and every byte within the
        // length belongs to it. The length therefore has to be exact: for `@/tmp/.X11-unix/X700`
        // it is the offset of `sun_path` plus 20. With the full size of the structure, the
        // trailing zeros would make it another name.
        if (path.front() == '@') {
            address.sun_path[0] = '\0';
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
        }
        listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd_, 4) == 0;
    }
    // Closing ends the listening but does not remove a socket file made by bind, which is how the
    // test below gets a stale one. An abstract name goes away with its socket.
    ~LocalListener() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

TEST(DisplayCheck, LocalSocketsAreReachedOnlyWhileSomethingListens)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("wayland-test")).toStdString();
    EXPECT_FALSE(LocalSocketReachable(path)); // no such file
    {
        const LocalListener listener(path);
        ASSERT_TRUE(listener.listening());
        EXPECT_TRUE(LocalSocketReachable(path));
        // The same socket through the real probes: DISPLAY is not set, and the name is joined to
        // the folder as it would be to XDG_RUNTIME_DIR. Qt's Wayland plugin has to be installed,
        // or the failure would name it.
        EXPECT_TRUE(
            ChooseDisplay({std::nullopt, "wayland-test", dir.path().toStdString(), std::nullopt}, SystemDisplayProbes())
                .failure.empty());
    }
    EXPECT_FALSE(LocalSocketReachable(path)); // the file stays, nothing listens: a stale display

    // A local X display by its abstract name, as an X server in a namespace of its own offers it.
    for (int number = 700; number < 800; ++number) {
        const std::string file = "/tmp/.X11-unix/X" + std::to_string(number);
        // Passes over numbers that have a socket file. For the number used there is none, so the
        // display can be reached by its abstract name only.
        if (::access(file.c_str(), F_OK) == 0)
            continue;
        const std::string display = ':' + std::to_string(number);
        // Checked before the listener exists, so that the success below is the listener's doing.
        EXPECT_FALSE(XDisplayReachable(display));
        const LocalListener listener('@' + file);
        if (!listener.listening())
            continue; // taken by another test's server
        // The listener never accepts or answers, so a connection alone has to count as reachable,
        // without any X reply.
        EXPECT_TRUE(XDisplayReachable(display));
        // One free number is enough; the loop is only there to find it.
        return;
    }
    FAIL() << "no free display number to test with";
}

TEST(DisplayCheck, DisplayOnAHostIsReachedAtItsTcpPort)
{
    // Tries the ports 6050 to 6099 until one can be bound.
    for (int number = 50; number < 100; ++number) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
        // Most likely the port is in use, so the socket is closed and the next number tried.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            continue;
        }
        const std::string display = "127.0.0.1:" + std::to_string(number) + ".0";
        EXPECT_TRUE(XDisplayReachable(display));
        ::close(fd);
        // Same name, but the listening socket is closed by now.
        EXPECT_FALSE(XDisplayReachable(display)); // refused
        // Names under `.invalid` are reserved and never resolve, so this covers a failed lookup
        // instead of a refused connection.
        EXPECT_FALSE(XDisplayReachable("no-such-host.invalid:" + std::to_string(number)));
        return;
    }
    FAIL() << "no free X port to test with";
}

TEST(DisplayCheck, InstalledPlatformsIncludeTheOnesTestsUse)
{
    // Asks the Qt installation the test runs on, with no made-up probes, so the xcb plugin has to
    // be installed there.
    const std::vector<std::string> platforms = AvailablePlatforms();
    for (const char* name : {"offscreen", "minimal", "xcb"})
        EXPECT_NE(std::find(platforms.begin(), platforms.end(), name), platforms.end()) << name;
}

} // namespace
