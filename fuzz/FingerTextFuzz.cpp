// Fuzz target: the finger query split of any text, and the terminal text of any reply bytes.
#include "fuzz/FuzzCheck.h"
#include "protocol/FingerQuery.h"
#include "protocol/TerminalText.h"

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

std::size_t lineBreaks(const std::string& bytes)
{
    // CR LF, LF and a lone CR are one line break each.
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' ? i == 0 || bytes[i - 1] != '\r' : bytes[i] == '\r')
            ++breaks;
    return breaks;
}

void checkTerminal(const std::string& bytes)
{
    const QString shown = TerminalText::of(bytes);
    for (const QChar c : shown)
        check(c == u'\n' || c == u'\t' || (c >= u' ' && c != QChar(0x7F)), "a control character reaches the terminal");
    check(static_cast<std::size_t>(shown.count(u'\n')) == lineBreaks(bytes), "line breaks were added or lost");

    // The same bytes in three pieces, cut where the first two bytes say, show the same text.
    if (bytes.size() < 2)
        return;
    const std::size_t first = static_cast<unsigned char>(bytes[0]) % (bytes.size() + 1);
    const std::size_t second = first + static_cast<unsigned char>(bytes[1]) % (bytes.size() - first + 1);
    TerminalText stream;
    QString pieces = stream.show(std::string_view(bytes).substr(0, first));
    pieces += stream.show(std::string_view(bytes).substr(first, second - first));
    pieces += stream.show(std::string_view(bytes).substr(second));
    pieces += stream.finish();
    check(pieces == shown, "the text depends on where the stream was cut");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    checkSplit(text);
    checkTerminal(text);
    return 0;
}
