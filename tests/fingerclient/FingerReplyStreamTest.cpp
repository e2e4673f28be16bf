// The finger window shows a reply as the stream it is, however the network cut it, and its terminal menu.
#include "fingerclient/Finger.h"
#include "fingerclient/TerminalFeed.h"
#include "platform/winsock/PosixWinSock.h"
#include "tests/fingerclient/FingerServer.h"
#include "tests/support/FaultyWinSock.h"
#include "tests/support/QStringPrinter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The tests run a real finger form against a loopback FingerServer and compare the terminal's
// whole text with what the reply should look like. The fixture routes the form's socket calls
// through a FaultyWinSock, and a query goes in by typing into QueryEdit and pressing Return, after
// which the Qt event loop runs until the form is idle or waitMs passes. The last two tests leave
// the network out and call TerminalFeed directly, flushing before they read the terminal because
// additions are batched.
constexpr int waitMs = 10000;

class FingerReplyStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsock.scriptHosts(); // no lookup leaves the machine
        QGuiApplication::clipboard()->clear();
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    QString terminal() const { return form.Terminal->toPlainText(); }
    // Both widgets must agree: a query can be typed and there is nothing left to cancel.
    bool idle() const { return form.QueryEdit->isEnabled() && !form.CancelButton->isEnabled(); }

    // Asks `server` for guest and waits until the window is Idle again.
    void fingerGuest(const FingerServer& server)
    {
        // The query text names no port, so each new server's port has to be registered under the
        // service name before Return is pressed.
        winsock.listService("finger", static_cast<std::uint16_t>(std::stoi(server.port())));
        form.QueryEdit->setText(QStringLiteral("guest@127.0.0.1"));
        QTest::keyClick(form.QueryEdit, Qt::Key_Return);
        // The form is idle before it takes up the query too, so idle() alone could end the wait at
        // once; a counted connection shows that this server was reached. The reply must hang up,
        // or the wait runs out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && server.connections() > 0; }, waitMs))
            << terminal().toStdString();
    }

    // Declaration order matters: each member points to or refers to the one before it, and
    // destruction runs in reverse, so the form goes while its socket layer still exists.
    PosixWinSock layer;
    FaultyWinSock winsock{layer};
    TFingerForm form{nullptr, {.winsock = &winsock}};
};

const QString announcement = QStringLiteral("Attempting to query user \"guest\"\n");

// 32 KB in 100-byte lines after a first one of 93: a read of 8192 bytes ends between a CR and
// its LF, the next one inside a line.
std::string thirtyTwoKilobytes(QString& shown)
{
    std::string bytes;
    // The loop stops at the first line that reaches 32768 bytes: 93 + 327 * 100 = 32793 bytes in
    // 328 lines.
    for (int line = 0; bytes.size() < 32 * 1024; ++line) {
        std::string text = "line " + std::to_string(line) + " ";
        text.resize(line == 0 ? 91 : 98, static_cast<char>('a' + line % 26));
        bytes += text + "\r\n";
        shown += QString::fromStdString(text) + u'\n';
    }
    return bytes;
}

TEST_F(FingerReplyStreamTest, ShowsExactlyTheLinesOfTheReply)
{
    QString bigShown;
    const std::string big = thirtyTwoKilobytes(bigShown);
    ASSERT_EQ(big.substr(8191, 2), "\r\n"); // the first read ends after the CR
    struct Case
    {
        const char* name;
        FingerReply reply;
        QString shown; // after the announcement
    };
    // Replies list their pieces, then whether to hang up, then the pause. The NUL case passes its
    // length of 15, as a plain literal would end at the NUL. In "three\r\r\n" the first CR is a
    // break of its own and the CR LF a second, hence the empty line.
    const Case cases[] = {
        {"one line in two pieces 0.3 s apart",
         {{"Line one, part A", " and part B\r\n"}, true, 300ms},
         QStringLiteral("Line one, part A and part B\n")},
        {"a reply ending in CR LF", {{"Login: guest\r\nPlan:\r\n"}}, QStringLiteral("Login: guest\nPlan:\n")},
        {"CR LF cut between two pieces",
         {{"Login: guest\r", "\nShell: /bin/sh\r\n"}},
         QStringLiteral("Login: guest\nShell: /bin/sh\n")},
        {"LF and a lone CR", {{"one\ntwo\rthree\r\r\n"}}, QStringLiteral("one\ntwo\nthree\n\n")},
        {"a NUL", {{std::string("abc\0def\r\nnext\r\n", 15)}}, QStringLiteral("abc^@def\nnext\n")},
        {"a character cut between two pieces", {{"Gr\xc3", "\xbc\xc3\x9f\r\n"}}, QStringLiteral("Gr\u00fc\u00df\n")},
        {"no line break at the end", {{"Login: guest"}}, QStringLiteral("Login: guest")},
        {"32 KB at once", {{big}}, bigShown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one form, so the text of the previous case has to go first.
        form.ClearMNU->trigger();
        FingerServer server(c.reply);
        fingerGuest(server);
        EXPECT_EQ(terminal(), announcement + c.shown);
    }
}

// The first reply ends without a line break and the second with one; the expected text has one
// break after each, so a break is added only where the reply left its line open.
TEST_F(FingerReplyStreamTest, TheAnnouncementAndErrorsStandOnLinesOfTheirOwn)
{
    FingerServer unended({{"Login: guest"}});
    fingerGuest(unended);
    FingerServer again({{"Login: guest\r\n"}});
    fingerGuest(again);
    EXPECT_EQ(terminal(), announcement + "Login: guest\n" + announcement + "Login: guest\n");

    // A reset after half a line: the error goes below it.
    form.ClearMNU->trigger();
    // The connection is held open, so the form does not become idle by itself and fingerGuest()
    // would not return; the query is typed here instead.
    FingerServer resetting({{"half a li"}, false});
    winsock.listService("finger", static_cast<std::uint16_t>(std::stoi(resetting.port())));
    form.QueryEdit->setText(QStringLiteral("guest@127.0.0.1"));
    QTest::keyClick(form.QueryEdit, Qt::Key_Return);
    // The half line must be on screen before the reset, because a reset can discard bytes the
    // client has not read yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal().endsWith(u"half a li"); }, waitMs)) << terminal().toStdString();
    resetting.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, waitMs));
    EXPECT_EQ(terminal(), announcement + "half a li\nConnection reset by peer\n");
}

TEST_F(FingerReplyStreamTest, TheMenuCopiesASelectionAndSelectsAll)
{
    FingerServer server({{"Login: guest\r\n"}});
    fingerGuest(server);
    const QList<QAction*> items = form.TerminalPopupMNU->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], form.CopyMNU);
    EXPECT_EQ(items[1], form.SelectAllMNU);
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3], form.ClearMNU);
    EXPECT_EQ(form.CopyMNU->text(), "&Copy");
    EXPECT_EQ(form.SelectAllMNU->text(), "Select &All");

    EXPECT_FALSE(form.CopyMNU->isEnabled()); // nothing selected
    form.SelectAllMNU->trigger();
    EXPECT_TRUE(form.CopyMNU->isEnabled());
    form.CopyMNU->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), announcement + "Login: guest\n");

    QTextCursor part(form.Terminal->document());
    // A line end counts as one position in the document, so the announcement's length is the
    // position where the reply begins: the selection runs from 33 to 38.
    part.setPosition(announcement.size());
    part.setPosition(announcement.size() + 5, QTextCursor::KeepAnchor);
    form.Terminal->setTextCursor(part);
    form.CopyMNU->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Login");
    form.Terminal->moveCursor(QTextCursor::End); // the selection ends
    EXPECT_FALSE(form.CopyMNU->isEnabled());
}

// ---- the feed under a stream ----

TEST(TerminalFeedStream, AddLineStartsALineOnlyWhereTheStreamLeftOne)
{
    QPlainTextEdit terminal;
    auto* feed = new TerminalFeed(terminal); // owned by the terminal
    feed->addLine(QStringLiteral("first"));
    feed->append(QStringLiteral("half"));
    feed->append(QStringLiteral(" a line"));
    // "half a line" is still open, so a break goes in before "error"; after "whole\n" below, none
    // is added.
    feed->addLine(QStringLiteral("error"));
    feed->append(QStringLiteral("whole\n"));
    feed->addLine(QStringLiteral("next"));
    feed->flush();
    EXPECT_EQ(terminal.toPlainText(), "first\nhalf a line\nerror\nwhole\nnext\n");
    // Clearing must also forget that a line was open, or "after clear" would come below an empty
    // line.
    feed->append(QStringLiteral("unended"));
    feed->clear();
    feed->addLine(QStringLiteral("after clear"));
    feed->flush();
    EXPECT_EQ(terminal.toPlainText(), "after clear\n");
}

TEST(TerminalFeedStream, ALineLongerThanTheLimitGoesOnInTheNextOne)
{
    QPlainTextEdit terminal;
    auto* feed = new TerminalFeed(terminal);
    // Two lines' worth and more without a line break, in pieces that do not fall on the limit,
    // with a surrogate pair across the first limit.
    QString stream(TerminalFeed::LineLengthLimit - 1, u'a');
    // The pair takes two UTF-16 units. After LineLengthLimit - 1 letters its first half is the
    // last unit within the limit and its second half the first one beyond.
    stream += QStringLiteral("\U0001F44B");
    stream += QString(TerminalFeed::LineLengthLimit + 999, u'b');
    for (qsizetype from = 0; from < stream.size(); from += 3000)
        feed->append(stream.mid(from, 3000));
    feed->addLine(QStringLiteral("error"));
    feed->flush();
    const QTextDocument* document = terminal.document();
    // Three blocks hold the stream, the fourth "error", and the fifth is the empty one after the
    // last line end. In units the stream is (limit + 1) + limit + 999.
    ASSERT_EQ(document->blockCount(), 5);
    EXPECT_EQ(document->findBlockByNumber(0).text().size(), TerminalFeed::LineLengthLimit + 1); // the pair kept whole
    EXPECT_EQ(document->findBlockByNumber(1).text().size(), TerminalFeed::LineLengthLimit);
    EXPECT_EQ(document->findBlockByNumber(2).text().size(), 999);
    EXPECT_EQ(document->findBlockByNumber(3).text(), "error");
    // With the breaks taken out the stream must come back unchanged, so wrapping neither loses nor
    // repeats a character at a piece's edge.
    EXPECT_EQ(terminal.toPlainText().remove(u'\n'), stream + "error");
}

} // namespace
