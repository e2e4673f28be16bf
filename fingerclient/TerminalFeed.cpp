// TerminalFeed: batched appends to the terminal, the trimming to its limits, the drop notice and the view following the
// end.
#include "fingerclient/TerminalFeed.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {
constexpr int batchMs = 40;
// A batch of many short lines is shown at once, before the timer: inserting and dropping
// lines costs per line, and a window that waits on a large batch waits to answer input.
constexpr int batchLines = 4000;
} // namespace

TerminalFeed::TerminalFeed(QPlainTextEdit& terminal) : QObject(&terminal), terminal_(terminal)
{
    terminal_.setUndoRedoEnabled(false); // an undo history would keep every dropped line
    batch_.setSingleShot(true);
    batch_.setInterval(batchMs);
    connect(&batch_, &QTimer::timeout, this, [this] { flush(); });
}

void TerminalFeed::append(const QString& text)
{
    if (text.isEmpty())
        return;
    pending_.reserve(pending_.size() + text.size());
    const auto room = [this] { return std::max<qsizetype>(LineLengthLimit - lastLineLength_, 0); };
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype lineEnd = text.indexOf(u'\n', from);
        const qsizetype end = lineEnd < 0 ? text.size() : lineEnd;
        // The text up to the line break continues the last line, which goes on in a new one at the limit.
        while (end - from > room()) {
            qsizetype cut = from + room();
            if (text.at(cut).isLowSurrogate()) // never between the two halves of a pair
                ++cut;
            pending_.append(QStringView(text).sliced(from, cut - from));
            pending_ += u'\n';
            ++pendingLines_;
            lastLineLength_ = 0;
            from = cut;
        }
        pending_.append(QStringView(text).sliced(from, end - from));
        lastLineLength_ += static_cast<int>(end - from);
        from = end;
        if (lineEnd >= 0) {
            pending_ += u'\n';
            ++pendingLines_;
            lastLineLength_ = 0;
            from = lineEnd + 1;
        }
    }
    trimPending();
    if (pendingLines_ >= batchLines)
        flush();
    else if (!batch_.isActive())
        batch_.start();
}

void TerminalFeed::addLine(const QString& text)
{
    if (lastLineLength_ > 0)
        append(QStringLiteral("\n"));
    append(text + u'\n');
}

void TerminalFeed::flush()
{
    batch_.stop();
    if (dropShown_) {
        // The newest text lies wholly in what was pending: all shown goes, but the notice.
        const QTextDocument* document = terminal_.document();
        const int noticeLength = noticeShown_ ? document->firstBlock().length() : 0;
        const int lineEnds = document->blockCount() - 1 - (noticeShown_ ? 1 : 0);
        countDropped(lineEnds, document->characterCount() - 1 - noticeLength - lineEnds);
        terminal_.clear();
        noticeShown_ = false;
    }
    const bool changed = dropShown_ || !pending_.isEmpty();
    dropShown_ = false;
    if (!changed)
        return;
    QTextCursor edit(terminal_.document());
    // Inside an edit block a cursor's moves lay out no line; the change is laid out once, where shown.
    edit.beginEditBlock();
    edit.movePosition(QTextCursor::End);
    edit.insertText(pending_);
    edit.endEditBlock();
    pending_.clear();
    pendingLines_ = 0;
    trimTerminal();
    followEnd();
}

void TerminalFeed::clear()
{
    batch_.stop();
    pending_.clear();
    pendingLines_ = 0;
    dropShown_ = false;
    lastLineLength_ = 0;
    droppedLines_ = 0;
    droppedCharacters_ = 0;
    noticeShown_ = false;
    terminal_.clear();
}

QString TerminalFeed::dropNotice(qint64 lines, qint64 characters)
{
    const QString lineWord = lines == 1 ? QStringLiteral("line") : QStringLiteral("lines");
    const QString characterWord = characters == 1 ? QStringLiteral("character") : QStringLiteral("characters");
    return QStringLiteral("[earlier output dropped: %1 %2, %3 %4]")
        .arg(lines)
        .arg(lineWord)
        .arg(characters)
        .arg(characterWord);
}

void TerminalFeed::countDropped(qint64 lineEnds, qint64 length)
{
    droppedLines_ += lineEnds;
    droppedCharacters_ += length;
}

void TerminalFeed::trimPending()
{
    // A document of the pending text alone would count one character more (its last paragraph end).
    const qsizetype excess = pending_.size() + 1 - CharacterLimit;
    if (excess <= 0)
        return;
    // The same whole lines go as the terminal would drop (see trimTerminal).
    const qsizetype lineEnd = pending_.indexOf(u'\n', excess - 1);
    if (lineEnd < 0)
        return;
    const qsizetype lineEnds = QStringView(pending_).first(lineEnd + 1).count(u'\n');
    countDropped(lineEnds, lineEnd + 1 - lineEnds);
    pending_.remove(0, lineEnd + 1);
    dropShown_ = true;
}

void TerminalFeed::trimTerminal()
{
    QTextDocument* document = terminal_.document();
    const int noticeBlocks = noticeShown_ ? 1 : 0;
    const int noticeLength = noticeShown_ ? document->firstBlock().length() : 0; // with its line end
    // Whole lines go: every line up to the one that holds the last character too many, and as
    // many more as the terminal holds lines too many (the empty one after the last line end counts).
    int keptFrom = noticeLength;
    const int excess = document->characterCount() - noticeLength - CharacterLimit;
    if (excess > 0) {
        const QTextBlock firstKept = document->findBlock(noticeLength + excess - 1).next();
        if (firstKept.isValid())
            keptFrom = firstKept.position();
    }
    const int linesTooMany = document->blockCount() - noticeBlocks - LineLimit;
    if (linesTooMany > 0)
        keptFrom = std::max(keptFrom, document->findBlockByNumber(noticeBlocks + linesTooMany).position());
    if (keptFrom > noticeLength) {
        const int lineEnds = document->findBlock(keptFrom).blockNumber() - noticeBlocks;
        countDropped(lineEnds, keptFrom - noticeLength - lineEnds);
    }
    const bool noticeCurrent = noticeShown_ && keptFrom == noticeLength;
    if (noticeCurrent || (droppedLines_ == 0 && droppedCharacters_ == 0))
        return;
    QTextCursor oldest(document);
    oldest.beginEditBlock();
    oldest.setPosition(keptFrom, QTextCursor::KeepAnchor);
    oldest.insertText(dropNotice(droppedLines_, droppedCharacters_) + u'\n'); // in place of the old notice
    oldest.endEditBlock();
    noticeShown_ = true;
}

void TerminalFeed::followEnd()
{
    // To the bottom first, so that placing the caret lays out only the lines shown there. A
    // viewport that is not painting jumps without working out how far it scrolled, which
    // would lay out every line in between; it repaints as a whole when it paints again.
    QWidget* viewport = terminal_.viewport();
    const bool painting = viewport->updatesEnabled();
    viewport->setUpdatesEnabled(false);
    QScrollBar* bar = terminal_.verticalScrollBar();
    bar->setValue(bar->maximum());
    terminal_.moveCursor(QTextCursor::End);
    viewport->setUpdatesEnabled(painting);
}
