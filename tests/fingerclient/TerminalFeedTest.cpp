// TerminalFeed: batched appends keep exactly the text that trimming after every single addition kept.
#include "fingerclient/TerminalFeed.h"

#include "tests/support/QStringPrinter.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

// `text` with a line break wherever a line reaches the feed's line length limit.
QString wrapped(const QString& text)
{
    QString lines;
    int length = 0;
    for (const QChar c : text) {
        if (length == TerminalFeed::LineLengthLimit && c != u'\n') {
            lines += u'\n';
            length = 0;
        }
        lines += c;
        length = c == u'\n' ? 0 : length + 1;
    }
    return lines;
}

// The terminal as it was fed one addition at a time: the text (wrapped) and a line end appended,
// then the oldest whole lines dropped, up to the one that holds the last character too many and
// as many more as there are lines too many, counted for the notice at the top.
class PerAdditionTerminal
{
public:
    PerAdditionTerminal() { document.setUndoRedoEnabled(false); }
    void add(const QString& text)
    {
        QTextCursor end(&document);
        end.movePosition(QTextCursor::End);
        end.insertText(wrapped(text) + u'\n');
        int keptFrom = 0;
        const int excess = document.characterCount() - TerminalFeed::CharacterLimit;
        if (excess > 0 && document.findBlock(excess - 1).next().isValid())
            keptFrom = document.findBlock(excess - 1).next().position();
        if (document.blockCount() > TerminalFeed::LineLimit)
            keptFrom = std::max(keptFrom,
                                document.findBlockByNumber(document.blockCount() - TerminalFeed::LineLimit).position());
        if (keptFrom == 0)
            return;
        const int lineEnds = document.findBlock(keptFrom).blockNumber();
        droppedLines += lineEnds;
        droppedCharacters += keptFrom - lineEnds;
        QTextCursor oldest(&document);
        oldest.setPosition(keptFrom, QTextCursor::KeepAnchor);
        oldest.removeSelectedText();
    }
    // What the terminal shows: the notice line first once anything went.
    QString shown() const
    {
        if (droppedLines == 0 && droppedCharacters == 0)
            return document.toPlainText();
        return TerminalFeed::dropNotice(droppedLines, droppedCharacters) + u'\n' + document.toPlainText();
    }
    QTextDocument document;
    qint64 droppedLines = 0;
    qint64 droppedCharacters = 0;
};

// A piece of a reply without line ends, as one receive takes it: at most 8192 bytes, numbered.
QString unbrokenPiece(int number)
{
    static constexpr int sizes[] = {8192, 8192, 5000, 8192, 1, 8192, 777};
    QString piece = QStringLiteral("piece %1 ").arg(number);
    piece = piece.leftJustified(sizes[number % std::size(sizes)], u'-', true);
    return piece;
}

// A piece of many short lines, so that the line limit, not the character limit, drops lines.
QString shortLinesPiece(int number)
{
    QString piece;
    for (int line = 0; line < 2000; ++line)
        piece += QStringLiteral("%1.%2\n").arg(number).arg(line);
    piece.chop(1);
    return piece;
}

// A short line, then lines just long enough in all that the first line's end is the last
// character too many: exactly the first line goes, not the one after it. The long text is cut
// into lines below the line length limit, so that no line break of the feed's own moves the edge.
QString limitPiece(int number)
{
    if (number % 2 == 0)
        return QStringLiteral("first %1").arg(number); // 7 characters and its line end
    // With the first line's 8 characters, this text, its line end and the document's closing
    // paragraph end the terminal holds CharacterLimit + 8 characters.
    constexpr int lineLength = 1023;
    QString text;
    while (text.size() < TerminalFeed::CharacterLimit - 2)
        text += QString(lineLength, u'x') + u'\n';
    text.truncate(TerminalFeed::CharacterLimit - 2);
    return text;
}

// As limitPiece, one character longer: the last character too many is the first of the second
// line, so the first two lines go.
QString pastLimitPiece(int number)
{
    return number % 2 == 0 ? limitPiece(number) : limitPiece(number) + u'x';
}

// One addition longer than the terminal holds, between two short ones: it takes everything
// before it along, itself included, and only what follows stays.
QString overLimitPiece(int number)
{
    if (number == 1)
        return QString(TerminalFeed::CharacterLimit + 10, u'y');
    return QStringLiteral("short %1").arg(number);
}

struct FeedCase
{
    const char* name;
    std::function<QString(int)> piece;
    int pieces;
    int flushEvery; // 0: only when the feed decides, and once at the end
    bool drops;     // older text goes
};

void PrintTo(const FeedCase& c, std::ostream* os)
{
    *os << c.name;
}

class TerminalFeedTest : public ::testing::TestWithParam<FeedCase>
{
protected:
    void SetUp() override
    {
        terminal.setLineWrapMode(QPlainTextEdit::NoWrap);
        terminal.resize(481, 194);
        terminal.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&terminal));
    }

    QPlainTextEdit terminal;
    TerminalFeed* feed = new TerminalFeed(terminal); // owned by the terminal
};

TEST_P(TerminalFeedTest, KeepsExactlyWhatTrimmingEveryAdditionKept)
{
    const FeedCase& c = GetParam();
    PerAdditionTerminal expected;
    for (int number = 0; number < c.pieces; ++number) {
        const QString piece = c.piece(number);
        expected.add(piece);
        feed->addLine(piece);
        if (c.flushEvery > 0 && number % c.flushEvery == 0) {
            feed->flush();
            ASSERT_EQ(terminal.toPlainText(), expected.shown()) << c.name << ", piece " << number;
        }
    }
    feed->flush();
    EXPECT_EQ(terminal.toPlainText(), expected.shown()) << c.name;
    EXPECT_EQ(c.drops, expected.droppedLines > 0) << c.name; // the case makes what it means to
    const int notice = c.drops ? terminal.document()->firstBlock().length() : 0;
    EXPECT_EQ(terminal.document()->blockCount(), expected.document.blockCount() + (c.drops ? 1 : 0)) << c.name;
    EXPECT_LE(terminal.document()->blockCount(), TerminalFeed::LineLimit + 1);
    EXPECT_LE(terminal.document()->characterCount() - notice, TerminalFeed::CharacterLimit);
    // The caret is at the end and the view shows it.
    EXPECT_EQ(terminal.textCursor().position(), terminal.document()->characterCount() - 1);
    EXPECT_FALSE(terminal.textCursor().hasSelection());
}

const FeedCase feedCases[] = {
    {"unbroken, one batch", unbrokenPiece, 400, 0, true},
    {"unbroken, every piece shown", unbrokenPiece, 400, 1, true},
    {"unbroken, every 7th piece shown", unbrokenPiece, 400, 7, true},
    {"a line at the limit, one batch", limitPiece, 2, 0, true},
    {"a line at the limit, every piece shown", limitPiece, 2, 1, true},
    {"a line at the limit, twice, one batch", limitPiece, 4, 0, true},
    {"a line at the limit, twice, every piece shown", limitPiece, 4, 1, true},
    {"one character past the limit, one batch", pastLimitPiece, 2, 0, true},
    {"one character past the limit, every piece shown", pastLimitPiece, 2, 1, true},
    {"one addition over the limit, one batch", overLimitPiece, 3, 0, true},
    {"one addition over the limit, every piece shown", overLimitPiece, 3, 1, true},
    {"short lines, batches of the feed's own size", shortLinesPiece, 30, 0, true},
    {"short lines, every 3rd piece shown", shortLinesPiece, 30, 3, true},
    {"short lines within the limits", shortLinesPiece, 9, 2, false},
};
INSTANTIATE_TEST_SUITE_P(Replies, TerminalFeedTest, ::testing::ValuesIn(feedCases),
                         [](const ::testing::TestParamInfo<FeedCase>& param) { return std::to_string(param.index); });

TEST(TerminalFeed, TheNoticeSaysHowMuchWentSinceTheLastClear)
{
    QPlainTextEdit terminal;
    auto* feed = new TerminalFeed(terminal);
    for (int line = 0; line < TerminalFeed::LineLimit; ++line)
        feed->addLine(QStringLiteral("line %1").arg(line));
    feed->flush();
    // 20,000 lines and the empty one after the last line end: the first line goes.
    EXPECT_EQ(terminal.document()->firstBlock().text(),
              QStringLiteral("[earlier output dropped: 1 line, 6 characters]"));
    EXPECT_EQ(terminal.document()->findBlockByNumber(1).text(), QStringLiteral("line 1"));
    feed->addLine(QStringLiteral("one more"));
    feed->flush();
    EXPECT_EQ(terminal.document()->firstBlock().text(),
              QStringLiteral("[earlier output dropped: 2 lines, 12 characters]"));
    feed->clear();
    feed->addLine(QStringLiteral("after"));
    feed->flush();
    EXPECT_EQ(terminal.toPlainText(), QStringLiteral("after\n"));
}

TEST(TerminalFeed, ClearDropsWhatWasNotShownYet)
{
    QPlainTextEdit terminal;
    auto* feed = new TerminalFeed(terminal);
    feed->addLine(QStringLiteral("shown"));
    feed->flush();
    feed->addLine(QStringLiteral("not yet shown"));
    feed->clear();
    feed->flush();
    EXPECT_TRUE(terminal.toPlainText().isEmpty());
    feed->addLine(QStringLiteral("after"));
    feed->flush();
    EXPECT_EQ(terminal.toPlainText(), QStringLiteral("after\n"));
}

} // namespace
