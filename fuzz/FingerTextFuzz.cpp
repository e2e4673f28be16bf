// Fuzz target: the finger query split of any text, and the terminal text of any reply bytes.
#include "fuzz/FuzzCheck.h"
#include "protocol/FingerQuery.h"
#include "protocol/TerminalText.h"

#include <algorithm>
#include <string>

namespace {

// Takes each input whole, as one string, and puts it through two independent checks: split into
// user and host and joined again, then turned into terminal text. Nothing carries over between
// inputs.
constexpr FuzzCheck check("finger text");

void checkSplit(const std::string& text)
{
    const TFingerQuery query = SplitQuery(text);
    // Together with the rejoining below, this pins the split to the first @: "a@b@c" must give
    // user "a" and host "b@c".
    check(query.user.find('@') == std::string::npos, "the user part holds an @");
    if (text.find('@') == std::string::npos)
        check(query.user.empty() && query.host == text, "a text without @ is not all host");
    else
        check(query.user + '@' + query.host == text, "user and host do not make up the text");
    check(QueryLine(query.user) == query.user + "\r\n", "the query line is not the user and CR LF");
}

void checkTerminal(const std::string& bytes)
{
    const QString shown = TerminalText(bytes);
    for (const QChar c : shown)
        check(c == u'\n' || c == u'\t' || (c >= u' ' && c != QChar(0x7F)), "a control character reaches the terminal");
    // Only LF counts: a CR LF must show as one line break, its CR already refused above.
    const auto lineFeeds = std::count(bytes.begin(), bytes.end(), '\n');
    check(shown.count(u'\n') == lineFeeds, "line breaks were added or lost");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    checkSplit(text);
    checkTerminal(text);
    return 0;
}
