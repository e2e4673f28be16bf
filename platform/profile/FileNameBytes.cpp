// File name bytes and text: UTF-8, with the bytes of invalid sequences carried as lone surrogates.
#include "platform/profile/FileNameBytes.h"

namespace {

// Converts file names between bytes and QString so that a name read from the system can be turned
// back into the same bytes. Decoding tests for a strict UTF-8 sequence at each position and adds a
// byte that starts none to this base, giving a lone low surrogate. Encoding reverses both cases.
// The strictness matters: a lenient decoder would accept bytes that the encoder then writes
// differently.
constexpr char32_t escapeBase = 0xDC00;

// The length of the valid UTF-8 sequence at `at` (its code point in `code`), or 0 when none starts there.
int validSequence(const QByteArray& bytes, qsizetype at, char32_t& code)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (next & 0x3F);
    }
    // ED A0 80 would decode to U+D800; refusing it keeps real surrogates apart from the escapes.
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < minimum || code > 0x10FFFF || surrogate ? 0 : length;
}

void appendUtf8(QByteArray& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

QString FileNameText(const QByteArray& bytes)
{
    QString text;
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t code = 0;
        const int length = validSequence(bytes, at, code);
        if (length == 0) {
            // Only bytes from 0x80 up get here, as ASCII is always valid; 0xFF becomes U+DCFF.
            text += QChar(static_cast<char16_t>(escapeBase + static_cast<unsigned char>(bytes[at])));
            // Only one byte is skipped, so a valid sequence right after it is still found.
            ++at;
            continue;
        }
        text += QString::fromUcs4(&code, 1);
        at += length;
    }
    return text;
}

QByteArray FileNameBytes(const QString& text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Pairs must be tested before escapes: U+1F480 is D83D DC80, and its second half alone
        // would be written as the byte 0x80.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            appendUtf8(bytes, QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else if (c.unicode() >= escapeBase + 0x80 && c.unicode() <= escapeBase + 0xFF) {
            bytes += static_cast<char>(c.unicode() - escapeBase);
        } else if (c.isSurrogate()) {
            bytes += '?'; // a lone surrogate that stands for no byte
        } else {
            appendUtf8(bytes, c.unicode());
        }
    }
    return bytes;
}
