// TerminalFeed: appends text to the finger window's terminal in batches, keeps its newest part, says what it dropped
// and follows the end.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QPlainTextEdit;

class TerminalFeed : public QObject
{
public:
    // The terminal keeps about 1 MiB of text and at most this many lines; the oldest go first,
    // and a line of its own at the top says how much went (dropNotice).
    static constexpr int CharacterLimit = 1 << 20;
    static constexpr int LineLimit = 20000;
    // A longer line goes on in the next one, as a terminal wraps it: the terminal lays out a
    // line whole whenever it grows, which for a line of a megabyte takes half a second. One
    // receive's worth: no line costs more than one read did when each read was a line.
    static constexpr int LineLengthLimit = 8192;

    // Feeds `terminal` (and lives as long as it does).
    explicit TerminalFeed(QPlainTextEdit& terminal);

    // Text of the received stream, as it comes: line breaks where it has them (and where a
    // line reaches LineLengthLimit). Shown with the next batch, a few times a second or after a
    // few thousand lines.
    void append(const QString& text);
    // `text` on a line of its own: a line break first when the last line holds text, then `text`
    // and a line break. Shown as append's.
    void addLine(const QString& text);
    // Shows everything added so far at once: appended, the oldest lines dropped beyond the limits,
    // the caret at the end (a selection is lost) and the view following it.
    void flush();
    // Empties the terminal, with what was added and not shown yet, and the count of what went.
    void clear();

    // The terminal's first line once older text was dropped: how many lines and characters
    // (line breaks not counted) went since the start or the last clear.
    static QString dropNotice(qint64 lines, qint64 characters);

private:
    // Drops whole lines from the front of `pending_` while it alone is over the character limit;
    // then what the terminal shows goes too, at the next flush.
    void trimPending();
    // Drops whole lines from the front of the terminal while it holds more than the limits (its
    // notice not counted), and writes the notice anew when anything was ever dropped.
    void trimTerminal();
    // Counts the line ends and the other characters of dropped text.
    void countDropped(qint64 lineEnds, qint64 length);
    void followEnd();

    QPlainTextEdit& terminal_;
    QString pending_;              // added, not yet in the terminal
    int pendingLines_ = 0;         // line ends in pending_ (before its trimming: an upper bound)
    bool dropShown_ = false;       // pending_ alone fills the terminal: the shown text goes
    int lastLineLength_ = 0;       // characters after the last line break of the terminal and pending_
    qint64 droppedLines_ = 0;      // line ends dropped since the start or Clear
    qint64 droppedCharacters_ = 0; // other characters dropped
    bool noticeShown_ = false;     // the terminal's first line is the drop notice
    // Appending a piece at a time would lay out every new line to place the scroll bar, and
    // paint, also lines that scroll away unseen before the next paint: a batch a few times a second.
    QTimer batch_;
};
