// TerminalText: decoding with a character cut between pieces held back, line breaks, control characters in caret
// notation.
#include "protocol/TerminalText.h"

namespace {

// A control character in caret notation, as less and cat -v show it: ^@ for NUL, ^G for BEL,
// ^[ for ESC, ^? for DEL, and M- before the caret for the C1 codes U+0080 to U+009F. Plain
// ASCII, which every font has (the Control Pictures block, U+2400, is missing from most).
void appendCaretNotation(QString& shown, char16_t c)
{
    if (c >= 0x80) {
        shown += QLatin1String("M-");
        c -= 0x80;
    }
    shown += u'^';
    shown += c == 0x7F ? u'?' : static_cast<char16_t>(c + 0x40);
}

// How many bytes at the end of `bytes` start a UTF-8 character that needs more bytes than follow.
std::size_t incompleteTail(std::string_view bytes)
{
    // A character is at most 4 bytes long, so its lead byte is among the last 3 when cut short.
    const std::size_t end = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[end - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: the lead lies further back
        std::size_t length = 1;
        if (byte >= 0xF0)
            length = 4;
        else if (byte >= 0xE0)
            length = 3;
        else if (byte >= 0xC0)
            length = 2;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

QString TerminalText::show(std::string_view bytes)
{
    held_.append(bytes);
    const std::size_t complete = held_.size() - incompleteTail(held_);
    const QString decoded = decoder_.decode(QByteArrayView(held_.data(), static_cast<qsizetype>(complete)));
    held_.erase(0, complete);

    QString shown;
    shown.reserve(decoded.size());
    for (const QChar character : decoded) {
        const char16_t c = character.unicode();
        const bool lineFeedOfCR = c == u'\n' && afterCR_;
        afterCR_ = c == u'\r';
        if (lineFeedOfCR)
            continue; // CR LF is one line break, made by the CR
        if (c == u'\r' || c == u'\n')
            shown += u'\n';
        else if (c == u'\t')
            shown += character;
        else if (c < u' ' || (c >= 0x7F && c <= 0x9F))
            appendCaretNotation(shown, c);
        else
            shown += character;
    }
    return shown;
}

QString TerminalText::finish()
{
    // What is held is no whole character: the decoder makes it a replacement character.
    const QString rest = decoder_.decode(QByteArrayView(held_.data(), static_cast<qsizetype>(held_.size())));
    held_.clear();
    afterCR_ = false;
    return rest;
}

QString TerminalText::of(std::string_view bytes)
{
    TerminalText stream;
    QString shown = stream.show(bytes);
    shown += stream.finish();
    return shown;
}
