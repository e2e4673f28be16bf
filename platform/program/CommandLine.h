// The programs' command line (--help, --version) and the display check, before any window is made.
#pragma once

#include <optional>
#include <string_view>

// What a program says of itself in its usage text.
struct ProgramDescription
{
    std::string_view name;    // the program file's name, e.g. "ident-server"
    std::string_view summary; // one line: what the program does
};

// Answers -h, --help and --version (on standard output, exit code 0), any other argument (the
// usage on standard error, exit code 2), and a start without a display it can open (one line on
// standard error, exit code 1; see ChooseDisplay). Returns the exit code when the program must
// end here, nothing when it may go on and make its application object; QT_QPA_PLATFORM is set
// then when only one of the X and Wayland displays works.
std::optional<int> CheckCommandLine(int argc, const char* const* argv, const ProgramDescription& program);
