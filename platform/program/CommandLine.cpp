// The programs' command line: their own options, Qt's standard ones, and the display check.
#include "platform/program/CommandLine.h"

#include "platform/program/DisplayCheck.h"
#include "platform/program/ProjectVersion.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Qt's standard options (QGuiApplication, QApplication, the xcb plugin) that take a value.
constexpr std::string_view qtOptionsWithValue[] = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "qwindowicon",
    "qwindowtitle",
    "session",
    "display",
    "geometry",
    "title",
    "icon",
    "name",
    "style",
    "stylesheet",
    "qmljsdebugger",
    "visual",
};
// Those that take none.
constexpr std::string_view qtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// Compares whole names, case included, so "Platform" or a shortened "-plat" is not found and ends
// as an unknown argument.
bool contains(const auto& names, std::string_view name)
{
    for (const std::string_view known : names) {
        if (known == name)
            return true;
    }
    return false;
}

// Flushes at once, so the text is out even when the process then ends without closing its streams.
void print(std::FILE* stream, const std::string& text)
{
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

} // namespace

// The text ends with a line feed, so callers print it as it is or put their own complaint line
// before it.
std::string UsageText(const ProgramDescription& program)
{
    std::string text;
    text.append("Usage: ").append(program.name).append(" [-h | --help | --version] [Qt options]\n");
    text.append(program.summary).append("\n\n");
    text.append("  -h, --help  show this text and exit\n");
    text.append("  --version   show the version and exit\n");
    text.append("  Qt's standard options are taken too, for example -platform offscreen,\n");
    text.append("  -display :1, -style Fusion, -reverse.\n\n");
    text.append("It needs a graphical desktop (DISPLAY or WAYLAND_DISPLAY).\n");
    return text;
}

// Touches neither the environment nor the streams; CheckCommandLine acts on the result. Reading
// stops at the first bad argument, and that outcome wins over a --help or --version before it.
CommandLine ReadCommandLine(const std::vector<std::string_view>& arguments)
{
    CommandLine line;
    const auto wrong = [&line](std::string complaint) {
        line.action = CommandLine::Action::Wrong;
        line.wrong = std::move(complaint);
        return line;
    };
    bool help = false;
    bool version = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        // An empty argument and a lone "-" are not options, so both are refused as unknown.
        const bool option = argument.size() > 1 && argument.front() == '-';
        if (!option)
            return wrong("unknown argument '" + std::string(argument) + "'");
        // Only noted here rather than returned, so that the arguments after it are still checked:
        // "--help foo" is Wrong, not Help.
        if (argument == "-h" || argument == "--help") {
            help = true;
            continue;
        }
        if (argument == "--version") {
            version = true;
            continue;
        }
        // Qt takes its options with one dash or two.
        std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
        std::string_view value;
        bool valueAttached = false;
        // Splits at the first "=" only: "-stylesheet=a=b" gives the name "stylesheet" and the
        // value "a=b". "-platform=" has an attached, empty value, so no further argument is taken
        // for it.
        if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            valueAttached = true;
        }
        // A flag with a value, such as "-sync=1", is not let through here; it is not in the other
        // list either, so it is reported as unknown.
        if (contains(qtFlags, name) && !valueAttached)
            continue;
        if (!contains(qtOptionsWithValue, name))
            return wrong("unknown argument '" + std::string(argument) + "'");
        if (!valueAttached) {
            if (at + 1 == arguments.size())
                return wrong("option '" + std::string(argument) + "' needs a value");
            // Steps over the value so that the loop does not read it as an argument of its own. It
            // is taken whatever it looks like: in "-title --help" the title is "--help".
            value = arguments[++at];
        }
        // Only these two values matter to the display check; the others are dropped here. When an
        // option is repeated, the last one stands.
        if (name == "platform")
            line.platform = std::string(value);
        else if (name == "display")
            line.display = std::string(value);
    }
    // The same option given twice is no error, as each only sets its flag.
    if (help && version)
        return wrong("too many arguments");
    if (help)
        line.action = CommandLine::Action::Help;
    else if (version)
        line.action = CommandLine::Action::Version;
    return line;
}

std::optional<int> CheckCommandLine(int argc, const char* const* argv, const ProgramDescription& program)
{
    // Needs argc of at least 1. The views point into argv, whose strings must stay in place while
    // they are read.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const CommandLine line = ReadCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::Help:
        print(stdout, UsageText(program));
        return 0;
    case CommandLine::Action::Version:
        print(stdout, std::string(program.name) + ' ' + ProjectVersion + '\n');
        return 0;
    case CommandLine::Action::Wrong:
        print(stderr, std::string(program.name) + ": " + line.wrong + '\n' + UsageText(program));
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    // Qt's -platform and -display win over the environment; the check looks at what Qt will open.
    if (!line.platform.empty())
        ::setenv("QT_QPA_PLATFORM", line.platform.c_str(), 1);
    // Both variables must be set before ProcessDisplayEnvironment reads them below. An empty value
    // leaves the environment's own in force.
    if (!line.display.empty())
        ::setenv("DISPLAY", line.display.c_str(), 1);
    // Without a display it can open, Qt would abort with its platform plugin message.
    const DisplayChoice choice = ChooseDisplay(ProcessDisplayEnvironment(), SystemDisplayProbes());
    if (!choice.failure.empty()) {
        print(stderr, std::string(program.name) + ": " + choice.failure + '\n');
        return 1;
    }
    // Filled only when ChooseDisplay settled on one of X and Wayland by itself; a QT_QPA_PLATFORM
    // already set comes back as an empty choice and is not overwritten.
    if (!choice.platform.empty())
        ::setenv("QT_QPA_PLATFORM", choice.platform.c_str(), 1);
    return std::nullopt;
}
