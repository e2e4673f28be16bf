// Fuzz target: any program path (any bytes, as a file name) through the autostart entry's Exec and back.
#include "platform/desktop/DesktopEntry.h"
#include "platform/profile/FileNameBytes.h"

#include <cstdio>
#include <cstdlib>

namespace {

void check(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "autostart entry: %s\n", what);
    std::abort();
}

// Every "%" of an Exec value is one of a "%%" pair: no field code, so nothing is expanded.
bool percentsPaired(const QString& exec)
{
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec.at(i) != u'%')
            continue;
        if (i + 1 == exec.size() || exec.at(i + 1) != u'%')
            return false;
        ++i;
    }
    return true;
}

bool noControlCharacters(const QString& exec)
{
    for (const QChar c : exec)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    static_cast<void>(ProgramStartedAtLogin(input)); // any text read as an entry

    const QString program = QLatin1Char('/') + FileNameText(input);
    const std::optional<QString> exec = ExecValueFor(program);
    if (!exec)
        return 0; // a path no entry can hold: refused, never written wrong
    check(noControlCharacters(*exec), "a control character in the Exec value");
    check(percentsPaired(*exec), "a field code in the Exec value");
    check(ProgramOfExec(*exec) == program, "the Exec value starts another program");
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Ident Server\nExec=" + exec->toUtf8() + "\n";
    check(ProgramStartedAtLogin(entry) == program, "the entry starts another program");
    check(!ProgramStartedAtLogin(entry + "Hidden=true\n"), "a hidden entry still starts the program");
    return 0;
}
