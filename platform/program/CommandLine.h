// The programs' command line (--help, --version, Qt's own options) and the display check, before any window is made.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a program says of itself in its usage text.
struct ProgramDescription
{
    std::string_view name;    // the program file's name, e.g. "ident-server"
    std::string_view summary; // one line: what the program does
};

// The command line read: what to do, and the display Qt is told to open.
struct CommandLine
{
    enum class Action { Run, Help, Version, Wrong };
    Action action = Action::Run;
    std::string wrong;    // for Wrong: the first line of the complaint, without the program's name
    std::string platform; // Qt's platform plugin named by -platform, empty when none
    std::string display;  // the X display of -display, empty when none
};

// Reads the arguments after the program's name. Qt's standard options (-platform, -display,
// -style, ..., with one dash or two, the value apart or after "=") are accepted and left for Qt.
// The programs take no other arguments: anything else is Wrong.
CommandLine ReadCommandLine(const std::vector<std::string_view>& arguments);

// The usage text of -h and --help.
std::string UsageText(const ProgramDescription& program);

// Answers -h, --help and --version (on standard output, exit code 0), any argument it does not
// take (the usage on standard error, exit code 2), and a start without a display it can open
// (one line on standard error, exit code 1; see ChooseDisplay). Returns the exit code when the
// program must end here, nothing when it may go on and make its application object;
// QT_QPA_PLATFORM is set then when only one of the X and Wayland displays works.
std::optional<int> CheckCommandLine(int argc, const char* const* argv, const ProgramDescription& program);
