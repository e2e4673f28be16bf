// TerminalText: a received byte stream, piece by piece, as the terminal shows it.
#pragma once

#include <QString>
#include <QStringDecoder>

#include <string>
#include <string_view>

// Bytes from the network as the terminal shows them, whatever pieces they arrive in: decoded as
// UTF-8 (the desktop's encoding), CR LF, LF and a lone CR each one line break (a CR LF cut
// between two pieces too), a tab kept, every other control character shown in caret notation
// (a NUL as ^@, ESC as ^[, DEL as ^?; nothing is interpreted and nothing after it dropped).
class TerminalText
{
public:
    // The text of the stream's next piece. A character whose bytes are not all in yet is held
    // back and shown with the piece that completes it.
    QString show(std::string_view bytes);
    // The end of the stream: the bytes of a character left incomplete are shown as U+FFFD. The object then
    // starts a new stream.
    QString finish();

    // A whole stream at once.
    static QString of(std::string_view bytes);

private:
    // Each piece decoded on its own, a BOM kept as the character it is: the pieces' start is no stream's start.
    QStringDecoder decoder_{QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
    std::string held_;     // the first bytes of a character whose rest has not arrived yet
    bool afterCR_ = false; // the last byte shown was a CR: an LF next belongs to its line break
};
