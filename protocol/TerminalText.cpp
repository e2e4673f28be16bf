// TerminalText: decoding with a character cut between pieces held back, line breaks, control symbols.
#include "protocol/TerminalText.h"

namespace {

constexpr char16_t controlPictures = 0x2400; // U+2400 SYMBOL FOR NULL, then one per C0 code
constexpr char16_t deletePicture = 0x2421;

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
        else if (c < u' ')
            shown += QChar(static_cast<char16_t>(controlPictures + c));
        else if (c == 0x7F)
            shown += QChar(deletePicture);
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
