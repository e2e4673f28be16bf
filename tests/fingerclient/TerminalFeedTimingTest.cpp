// The terminal shows an added line soon without being flushed: its batch waits a small fraction of a second.
#include "fingerclient/TerminalFeed.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The batch interval is 40 ms; 250 ms leaves a loaded machine its slack and still tells it
// from a batch of 400 ms, which a reader would see as the reply stalling.
TEST(TerminalFeedTiming, AnAddedLineShowsWithinAQuarterOfASecondWithoutAFlush)
{
    QPlainTextEdit terminal;
    TerminalFeed feed(terminal);
    for (const char* line : {"first line", "a later line"}) {
        SCOPED_TRACE(line);
        QElapsedTimer clock;
        clock.start();
        feed.addLine(QString::fromLatin1(line));
        EXPECT_FALSE(terminal.toPlainText().contains(QLatin1String(line))) << "added one at a time, not batched";
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminal.toPlainText().contains(QLatin1String(line)); }, 5000));
        EXPECT_LT(clock.elapsed(), 250);
    }
}

} // namespace
