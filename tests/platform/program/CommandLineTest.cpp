// ReadCommandLine: the programs' own options, Qt's standard ones and the target, as a table.
#include "platform/program/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const ProgramDescription client{"finger-client", "Sends Finger queries.", "user@host", "finger at once"};
const ProgramDescription server{"ident-server", "Answers Ident queries."};

using Action = CommandLine::Action;

struct Case
{
    const ProgramDescription* program;
    std::vector<std::string_view> arguments;
    Action action;
    std::string operandOrComplaint; // the operand for Run, the complaint for Wrong
    std::string platform = {};
    std::string display = {};
};

const Case cases[] = {
    {&client, {}, Action::Run, ""},
    {&client, {"guest@example.org"}, Action::Run, "guest@example.org"},
    {&client, {"-platform", "offscreen", "guest@host"}, Action::Run, "guest@host", "offscreen"},
    {&client, {"guest@host", "--platform=offscreen"}, Action::Run, "guest@host", "offscreen"},
    {&client, {"-display", ":7", "-style", "Fusion", "-reverse", "host"}, Action::Run, "host", "", ":7"},
    {&client, {"-stylesheet=a.qss", "-qwindowgeometry", "200x100+0+0", "--widgetcount"}, Action::Run, ""},
    {&client, {"--", "-odd-host"}, Action::Run, "-odd-host"},
    {&client, {"-platform", "offscreen", "--version"}, Action::Version, ""},
    {&client, {"--version", "-platform", "offscreen"}, Action::Version, ""},
    {&client, {"-h"}, Action::Help, ""},
    {&client, {"-style", "Fusion", "--help"}, Action::Help, ""},
    {&client, {"a", "b"}, Action::Wrong, "too many arguments"},
    {&client, {"--help", "--version"}, Action::Wrong, "too many arguments"},
    {&client, {"--bogus"}, Action::Wrong, "unknown argument '--bogus'"},
    {&client, {"-reverse=1"}, Action::Wrong, "unknown argument '-reverse=1'"},
    {&client, {"-platform"}, Action::Wrong, "option '-platform' needs a value"},
    {&server, {}, Action::Run, ""},
    {&server, {"-platform", "offscreen"}, Action::Run, "", "offscreen"},
    {&server, {"somehost"}, Action::Wrong, "unknown argument 'somehost'"},
    {&server, {"-platform", "offscreen", "--version"}, Action::Version, ""},
};

TEST(CommandLine, ReadsOwnOptionsQtsOptionsAndTheTarget)
{
    for (const Case& c : cases) {
        std::string label = std::string(c.program->name);
        for (const std::string_view argument : c.arguments)
            label.append(" ").append(argument);
        const CommandLine line = ReadCommandLine(c.arguments, *c.program);
        EXPECT_EQ(line.action, c.action) << label;
        if (c.action == Action::Wrong) {
            EXPECT_EQ(line.wrong, c.operandOrComplaint) << label;
            continue;
        }
        EXPECT_EQ(line.operand, c.operandOrComplaint) << label;
        if (c.action == Action::Run) {
            EXPECT_EQ(line.platform, c.platform) << label;
            EXPECT_EQ(line.display, c.display) << label;
        }
    }
}

TEST(CommandLine, TheUsageNamesTheTargetOnlyWhereThereIsOne)
{
    EXPECT_EQ(UsageText(client).substr(0, UsageText(client).find('\n')),
              "Usage: finger-client [-h | --help | --version] [Qt options] [user@host]");
    EXPECT_NE(UsageText(client).find("\n  user@host   finger at once\n"), std::string::npos) << UsageText(client);
    EXPECT_EQ(UsageText(server).substr(0, UsageText(server).find('\n')),
              "Usage: ident-server [-h | --help | --version] [Qt options]");
    EXPECT_NE(UsageText(server).find("-platform offscreen"), std::string::npos);
}

} // namespace
