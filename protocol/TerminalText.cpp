// Decoding the finger reply for the terminal: line breaks and tabs kept, other control characters as symbols.
#include "protocol/TerminalText.h"

namespace {

constexpr char16_t controlPictures = 0x2400; // U+2400 SYMBOL FOR NULL, then one per C0 code
constexpr char16_t deletePicture = 0x2421;

} // namespace

QString TerminalText(const std::string& bytes)
{
    const QString decoded = QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString shown;
    shown.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const char16_t c = decoded[i].unicode();
        if (c == u'\r' && i + 1 < decoded.size() && decoded[i + 1] == u'\n')
            continue; // CR LF is one line break, made by the LF
        if (c == u'\n' || c == u'\t')
            shown += QChar(c);
        else if (c < u' ')
            shown += QChar(static_cast<char16_t>(controlPictures + c));
        else if (c == 0x7F)
            shown += QChar(deletePicture);
        else
            shown += QChar(c);
    }
    return shown;
}
