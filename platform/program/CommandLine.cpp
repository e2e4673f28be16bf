// The programs' command line and the display check.
#include "platform/program/CommandLine.h"

#include "platform/program/DisplayCheck.h"
#include "platform/program/ProjectVersion.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Settles, before the program goes on, whether it should run at all. Any argument ends it with an
// exit code and a text, so only a start without arguments gets as far as the display check. That
// check yields either a failure line, printed behind the program's name, or a platform name that
// is handed to Qt through the process environment.
std::string usage(const ProgramDescription& program)
{
    std::string text;
    text.append("Usage: ").append(program.name).append(" [-h | --help | --version]\n");
    text.append(program.summary).append("\n\n");
    text.append("  -h, --help  show this text and exit\n");
    text.append("  --version   show the version and exit\n\n");
    text.append("It needs a graphical desktop (DISPLAY or WAYLAND_DISPLAY).\n");
    return text;
}

void print(std::FILE* stream, const std::string& text)
{
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

} // namespace

std::optional<int> CheckCommandLine(int argc, const char* const* argv, const ProgramDescription& program)
{
    // argv[0] is the program itself, so one option gives 2; `--help --version` gives 3 and is
    // refused.
    if (argc > 2) {
        print(stderr, std::string(program.name) + ": too many arguments\n" + usage(program));
        return 2;
    }
    if (argc == 2) {
        const std::string_view argument = argv[1];
        if (argument == "--help" || argument == "-h") {
            print(stdout, usage(program));
            return 0;
        }
        if (argument == "--version") {
            print(stdout, std::string(program.name) + ' ' + ProjectVersion + '\n');
            return 0;
        }
        print(stderr,
              std::string(program.name) + ": unknown argument '" + std::string(argument) + "'\n" + usage(program));
        return 2;
    }
    // Without a display it can open, Qt would abort with its platform plugin message.
    const DisplayChoice choice = ChooseDisplay(ProcessDisplayEnvironment(), SystemDisplayProbes());
    if (!choice.failure.empty()) {
        print(stderr, std::string(program.name) + ": " + choice.failure + '\n');
        return 1;
    }
    // An empty platform leaves the variable as it was. Otherwise it must be set before Qt reads
    // it, and the last argument 1 replaces a value that is set but empty.
    if (!choice.platform.empty())
        ::setenv("QT_QPA_PLATFORM", choice.platform.c_str(), 1);
    return std::nullopt;
}
