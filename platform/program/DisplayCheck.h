// Whether a display the program can draw on is there, checked before the application object is made.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the environment names, as read at start; nothing for a variable that is not set.
struct DisplayEnvironment
{
    std::optional<std::string> display;        // DISPLAY
    std::optional<std::string> waylandDisplay; // WAYLAND_DISPLAY
    std::optional<std::string> runtimeDir;     // XDG_RUNTIME_DIR
    std::optional<std::string> platform;       // QT_QPA_PLATFORM
};
DisplayEnvironment ProcessDisplayEnvironment();

// What an X server says to a connection: nothing (none there, or it closed at once), a refusal
// of the authorisation the connection offers, or yes.
enum class XAnswer { NoServer, AuthorisationRefused, Accepted };

// How the machine is looked at: the system's below, a test's own in its table of cases.
struct DisplayProbes
{
    std::function<XAnswer(const std::string& display)> xAnswer;
    std::function<bool(const std::string& socketPath)> waylandReachable;
    std::function<std::vector<std::string>()> platforms; // the keys of the installed platform plugins
};
DisplayProbes SystemDisplayProbes();

struct DisplayChoice
{
    std::string platform; // for QT_QPA_PLATFORM; empty: Qt's own choice stands
    std::string failure;  // one line on why no display can be used, without the program's name; empty: go on
};

// The platform to use, or why there is none: an X display (DISPLAY) or a Wayland display
// (WAYLAND_DISPLAY) that can be reached and whose plugin is installed, or the platform that
// QT_QPA_PLATFORM names (one of a list separated by ';'), which must be installed and, for
// xcb and wayland, reachable. When exactly one of X and Wayland works, that one is chosen.
DisplayChoice ChooseDisplay(const DisplayEnvironment& environment, const DisplayProbes& probes);

// Where an X display name ([host]:number[.screen]) is served: a local socket, or a TCP port
// of a host. Nothing for a name that is not of that form.
struct XDisplayAddress
{
    std::string socketPath; // "/tmp/.X11-unix/X<number>" for a local display, else empty
    std::string host;       // for a display on a host
    int port = 0;           // 6000 + number
    std::string number;     // the display number as written
};
std::optional<XDisplayAddress> ParseXDisplay(const std::string& display);
// True when something accepts a connection at the display's socket (the file or the abstract
// name of a local one, or the host's port within a few seconds).
bool XDisplayReachable(const std::string& display);
// Connects as the X library does and offers the user's cookie for the display (XAUTHORITY, else
// ~/.Xauthority), then reads the server's first answer. An answer that does not come within a
// few seconds, or authorisation this check cannot speak, counts as Accepted: Qt then judges.
XAnswer XDisplayAnswer(const std::string& display);
// The Wayland display's socket: WAYLAND_DISPLAY ("wayland-0" when not set) in XDG_RUNTIME_DIR,
// or itself when it is an absolute path. Empty when it needs XDG_RUNTIME_DIR and that is not set.
std::string WaylandSocketPath(const DisplayEnvironment& environment);
// True when something accepts a connection at the local socket `path` ("@name": an abstract one).
bool LocalSocketReachable(const std::string& path);
// The keys of the platform plugins Qt can find (its plugin folder, QT_PLUGIN_PATH,
// QT_QPA_PLATFORM_PLUGIN_PATH), read from their metadata without loading them.
std::vector<std::string> AvailablePlatforms();
