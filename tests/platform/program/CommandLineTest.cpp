// ReadCommandLine: the programs' own options and Qt's standard ones, and any other argument refused, as a table.
#include "platform/program/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = CommandLine::Action;

// One command line and what ReadCommandLine must make of it; the table test runs each row and a
// second test checks the usage text. Action and complaint are compared for every row, platform and
// display only where the program is to run. The members after `action` have defaults, so a row
// names just what it needs.
struct Case
{
    // The program's own name is not among them: an empty list is a plain Run.
    std::vector<std::string_view> arguments;
    Action action;
    std::string complaint = {}; // for Wrong
    std::string platform = {};
    std::string display = {};
};

// An option that takes a value uses up the next argument. In `-display :7 host`, `:7` is the value
// and `host` the first unknown argument. Only the first one is reported, so `a b` complains about
// `a`.
const Case cases[] = {
    {{}, Action::Run},
    {{"-platform", "offscreen"}, Action::Run, "", "offscreen"},
    {{"--platform=offscreen"}, Action::Run, "", "offscreen"},
    {{"-display", ":7", "-style", "Fusion", "-reverse"}, Action::Run, "", "", ":7"},
    {{"-stylesheet=a.qss", "-qwindowgeometry", "200x100+0+0", "--widgetcount"}, Action::Run},
    {{"-platform", "offscreen", "--version"}, Action::Version},
    {{"--version", "-platform", "offscreen"}, Action::Version},
    {{"-h"}, Action::Help},
    {{"-style", "Fusion", "--help"}, Action::Help},
    // The programs take no other argument, whatever it looks like.
    {{"guest@example.org"}, Action::Wrong, "unknown argument 'guest@example.org'"},
    {{"-platform", "offscreen", "somehost"}, Action::Wrong, "unknown argument 'somehost'"},
    {{"somehost", "--platform=offscreen"}, Action::Wrong, "unknown argument 'somehost'"},
    {{"-display", ":7", "host"}, Action::Wrong, "unknown argument 'host'"},
    {{"a", "b"}, Action::Wrong, "unknown argument 'a'"},
    {{"--", "-odd-host"}, Action::Wrong, "unknown argument '--'"},
    {{"-"}, Action::Wrong, "unknown argument '-'"},
    {{"--help", "--version"}, Action::Wrong, "too many arguments"},
    {{"--bogus"}, Action::Wrong, "unknown argument '--bogus'"},
    {{"-reverse=1"}, Action::Wrong, "unknown argument '-reverse=1'"},
    {{"-platform"}, Action::Wrong, "option '-platform' needs a value"},
};

TEST(CommandLine, ReadsOwnOptionsAndQtsOptionsAndRefusesAnyOtherArgument)
{
    for (const Case& c : cases) {
        // Names the failing row by its arguments.
        std::string label;
        for (const std::string_view argument : c.arguments)
            label.append(" ").append(argument);
        const CommandLine line = ReadCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action) << label;
        EXPECT_EQ(line.wrong, c.complaint) << label;
        // For Help, Version and Wrong the other two fields are left open: `-platform offscreen
        // --version` has a platform, yet its row lists none.
        if (c.action == Action::Run) {
            EXPECT_EQ(line.platform, c.platform) << label;
            EXPECT_EQ(line.display, c.display) << label;
        }
    }
}

TEST(CommandLine, TheUsageNamesTheOptionsAndNoArgument)
{
    for (const ProgramDescription& program : {ProgramDescription{"finger-client", "Sends Finger queries."},
                                              ProgramDescription{"ident-server", "Answers Ident queries."}}) {
        const std::string usage = UsageText(program);
        // Only the first line has to match exactly; the text below it may change, as long as it
        // still mentions the offscreen platform.
        EXPECT_EQ(usage.substr(0, usage.find('\n')),
                  "Usage: " + std::string(program.name) + " [-h | --help | --version] [Qt options]");
        EXPECT_NE(usage.find("-platform offscreen"), std::string::npos) << usage;
    }
}

} // namespace
