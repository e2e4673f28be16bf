// The finger client's window, offscreen, against scripted finger servers on 127.0.0.1.
#include "fingerclient/Finger.h"
#include "platform/forms/FormLook.h"
#include "platform/winsock/PosixWinSock.h"
#include "platform/winsock/SocketAddress.h"
#include "sockets/Sockets.h"
#include "tests/fingerclient/FingerServer.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/DescriptorPressure.h"
#include "tests/support/FaultyWinSock.h"
#include "tests/support/RefusingPort.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

// Drives a real TFingerForm through typed queries, clicks and shortcuts and checks what its
// terminal, controls, focus and socket show. The fixture gives the form a FaultyWinSock on top of
// PosixWinSock, so tests can script host lookups, point the finger service at a local FingerServer
// or make a call fail. A typical test starts a server, calls finger(), runs the event loop with
// waitFor until the window is idle or some text has arrived, and then compares. The terminal keeps
// its text between queries, so tests that ask again clear it or look for text only the new reply
// has.
constexpr int waitMs = 5000;

// Dispatches until `condition` holds or `ms` have passed. Unlike QTest::qWaitFor it does not
// sleep between rounds, so a reply of many pieces arrives at the program's own pace.
bool waitFor(const std::function<bool()>& condition, int ms = waitMs)
{
    const QDeadlineTimer deadline(ms);
    QTimer tick; // wakes the wait below at least this often
    tick.start(5);
    while (!condition()) {
        // The condition is tested before any event is dispatched, so one that already holds
        // returns true at once. A test that waits for idle() therefore usually adds a sign of the
        // reply, such as text in the terminal.
        if (deadline.hasExpired())
            return false;
        // This call blocks until an event arrives. In a silent program the deadline would not be
        // looked at again without the timer's ticks.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The finger port of a test server.
std::uint16_t portNumber(const std::string& port)
{
    return static_cast<std::uint16_t>(std::stoi(port));
}

class FingerFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsock.scriptHosts(); // no lookup leaves the machine
        Application().Title = QStringLiteral("Finger Client");
        // The clipboard belongs to the whole process. Text left by an earlier test would break the
        // checks that a click copies nothing.
        QGuiApplication::clipboard()->clear();
        form.show();
        form.activateWindow();
        // Focus checks need an active window. A failed ASSERT in SetUp keeps the test body from
        // running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    // toPlainText puts '\n' between blocks, so a text that ends in '\n' means the last block is
    // empty and the next output starts on a fresh line.
    std::string terminal() const { return form.Terminal->toPlainText().toStdString(); }
    // Not the opposite of busy(): each of the two asks for all four signs at once, so a window
    // that switched only some of its controls is neither idle nor busy.
    bool idle() const
    {
        return form.QueryEdit->isEnabled() && form.FingerButton->isEnabled() && !form.CancelButton->isEnabled() &&
               form.Terminal->viewport()->cursor().shape() != Qt::WaitCursor;
    }
    bool busy() const
    {
        return !form.QueryEdit->isEnabled() && !form.FingerButton->isEnabled() && form.CancelButton->isEnabled() &&
               form.Terminal->viewport()->cursor().shape() == Qt::WaitCursor;
    }
    bool focusInQuery() const { return QApplication::focusWidget() == form.QueryEdit; }

    // Types the query and presses Enter, with the finger service on `port` (empty: the system's entry).
    void finger(const std::string& port, const QString& text)
    {
        if (port.empty())
            winsock.systemService("finger");
        else
            winsock.listService("finger", portNumber(port));
        form.QueryEdit->setText(text);
        QTest::keyClick(form.QueryEdit, Qt::Key_Return);
    }

    // A point of the terminal's text, in the window's coordinates.
    QPoint textPoint(int position) const
    {
        QTextCursor cursor(form.Terminal->document());
        cursor.setPosition(position);
        // cursorRect is in viewport coordinates, while the mouse events of these tests go to the
        // window, hence the mapping. The centre of the rectangle lies in the middle of the line's
        // height, clear of the neighbouring lines.
        return form.Terminal->viewport()->mapTo(&form, form.Terminal->cursorRect(cursor).center());
    }
    // Presses the left button at one text position and drags to another; the release is the caller's.
    void pressAndDrag(int from, int to)
    {
        // The events go to the window and not to the terminal widget, so Qt itself finds the
        // widget under the point and moves the focus as a real press would.
        QTest::mousePress(form.windowHandle(), Qt::LeftButton, {}, textPoint(from));
        QTest::mouseMove(form.windowHandle(), textPoint(to));
    }

    // The order matters: winsock is built on layer and the form gets a pointer to winsock. Members
    // are destroyed in reverse, so the form goes first, while both are still there.
    PosixWinSock layer;
    FaultyWinSock winsock{layer};
    TFingerForm form{nullptr, {.winsock = &winsock}};
};

const std::string guestAnnouncement = "Attempting to query user \"guest\"\n";

} // namespace

// ---- the window ----

TEST_F(FingerFormTest, StartsIdleWithTheFocusInTheQueryField)
{
    EXPECT_EQ(form.objectName(), "FingerForm");
    EXPECT_EQ(form.windowTitle(), "Finger");
    EXPECT_EQ(form.size(), QSize(481, 235));
    EXPECT_TRUE(idle());
    EXPECT_TRUE(terminal().empty());
    EXPECT_TRUE(focusInQuery());
    EXPECT_TRUE(form.Terminal->isReadOnly());
    EXPECT_EQ(form.Terminal->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(form.Terminal->font().pixelSize(), 13);
    const QFontMetrics metrics(form.Terminal->font());
    EXPECT_EQ(metrics.horizontalAdvance(u'i'), metrics.horizontalAdvance(u'M')); // monospace
    EXPECT_EQ(form.FingerSocket->MaximumReceiveLength, 8192);
    EXPECT_FALSE(form.windowIcon().isNull());
    EXPECT_FALSE(form.FingerButton->icon().isNull());
    // The lookup is by object name from the form downwards, so each part must carry its name and
    // have the form as an ancestor. QObject is used because the list includes a socket and an
    // action besides the widgets.
    for (const char* name : {"QueryPanel", "QueryLabel", "QueryEdit", "FingerButton", "CancelButton", "Terminal",
                             "TerminalPopupMNU", "ClearMNU", "FingerSocket"})
        EXPECT_NE(form.findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
}

TEST_F(FingerFormTest, EveryButtonTheQueryLabelAndTheMenuHaveMnemonics)
{
    EXPECT_EQ(form.QueryLabel->text(), "&Query:");
    EXPECT_EQ(form.QueryLabel->buddy(), form.QueryEdit);
    EXPECT_EQ(form.FingerButton->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F));
    EXPECT_EQ(form.CancelButton->shortcut(), QKeySequence(Qt::ALT | Qt::Key_C));
    // Alt+Q takes the focus to the query field, Alt+F fingers, Alt+C cancels.
    FingerServer server({{"still going\r\n"}, false});
    winsock.listService("finger", portNumber(server.port()));
    // The query field has the focus from the start, so it is moved away first; otherwise the check
    // after Alt+Q would pass without the shortcut working.
    form.Terminal->setFocus();
    QTest::keyClick(form.windowHandle(), Qt::Key_Q, Qt::AltModifier);
    EXPECT_TRUE(focusInQuery());
    form.QueryEdit->setText(QStringLiteral("guest@127.0.0.1"));
    QTest::keyClick(form.windowHandle(), Qt::Key_F, Qt::AltModifier); // clicks as a button shows it: soon
    ASSERT_TRUE(waitFor([&] { return busy(); }));
    // The server holds the connection after this line, so the window stays busy and Alt+C has
    // something to cancel.
    ASSERT_TRUE(waitFor([&] { return terminal().ends_with("still going\n"); }));
    QTest::keyClick(form.windowHandle(), Qt::Key_C, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_TRUE(focusInQuery());
}

TEST_F(FingerFormTest, PanelKeepsTheTopAndTerminalTakesTheRest)
{
    EXPECT_EQ(form.QueryPanel->geometry(), QRect(0, 0, 481, 41));
    EXPECT_EQ(form.Terminal->geometry(), QRect(0, 41, 481, 194));
    form.resize(800, 500);
    // The panel keeps its height of 41, so the terminal's height goes from 235 - 41 = 194 to 500 -
    // 41 = 459.
    ASSERT_TRUE(waitFor([&] { return form.Terminal->geometry() == QRect(0, 41, 800, 459); }));
    EXPECT_EQ(form.QueryPanel->geometry(), QRect(0, 0, 800, 41));
    EXPECT_EQ(form.FingerButton->geometry(), QRect(312, 8, 73, 25)); // the panel's controls stay put
}

TEST_F(FingerFormTest, TheFormHasTheDialogFontAndItsLabelClearsTheField)
{
    EXPECT_EQ(form.font(), DialogFont());
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(form.QueryLabel->font(), form.font());
    EXPECT_EQ(form.QueryLabel->geometry().topLeft(), QPoint(8, 14));
    EXPECT_GE(form.QueryLabel->width(), form.QueryLabel->sizeHint().width()); // "Query:" is not cut
    // The label starts at x 8 and the field at x 48, which leaves the label at most 40 pixels:
    // right() is then 8 + 40 - 1 = 47, still below 48.
    EXPECT_LT(form.QueryLabel->geometry().right(), form.QueryEdit->geometry().left());
    EXPECT_EQ(form.QueryEdit->geometry(), QRect(48, 10, 257, 21));
    EXPECT_LE(form.QueryEdit->minimumSizeHint().height(), 21); // the default style needs no more
    EXPECT_EQ(form.CancelButton->geometry(), QRect(392, 8, 73, 25));
    EXPECT_EQ(form.Terminal->font().pixelSize(), 13); // the terminal keeps its own
}

TEST_F(FingerFormTest, TheViewFollowsTheNewestOutput)
{
    std::string reply;
    for (int line = 1; line <= 200; ++line)
        reply += "line " + std::to_string(line) + "\r\n";
    FingerServer server({{reply}, false});
    finger(server.port(), QStringLiteral("guest@127.0.0.1"));
    const QScrollBar* bar = form.Terminal->verticalScrollBar();
    // While the host still holds the connection, and again once it has closed it.
    ASSERT_TRUE(waitFor([&] { return terminal().ends_with("line 200\n"); }));
    EXPECT_TRUE(busy());
    // With a maximum of 0 the whole text would fit, and the next check would pass as 0 == 0
    // without any scrolling.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    form.Terminal->verticalScrollBar()->setValue(0); // the user scrolls up; the end of the reply brings the view back
    server.send("the end\r\n");
    server.hangUp();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_TRUE(terminal().ends_with("the end\n"));
    EXPECT_EQ(bar->value(), bar->maximum());
    // characterCount includes the separator that ends the last block, so the last position a
    // cursor can take is one less.
    EXPECT_EQ(form.Terminal->textCursor().position(), form.Terminal->document()->characterCount() - 1);
}

TEST_F(FingerFormTest, ShowsTheReplyOfAUser)
{
    FingerServer server({{"Login: guest\r\n"}});
    finger(server.port(), QStringLiteral("guest@127.0.0.1"));
    // Being idle alone proves nothing, since the window is idle before a query too. The connection
    // count and the text show that this query was carried out.
    ASSERT_TRUE(waitFor([&] { return idle() && server.connections() == 1 && !terminal().empty(); }));
    EXPECT_EQ(server.received(), "guest\r\n");
    EXPECT_EQ(terminal(), guestAnnouncement + "Login: guest\n");
    EXPECT_TRUE(focusInQuery());
}

TEST_F(FingerFormTest, TheEndOfTheAnswerClosesTheConnection)
{
    // A server that ends its answer and waits for the client to close before it lets go.
    FingerServer server({{"Login: guest\r\n"}, false});
    finger(server.port(), QStringLiteral("guest@127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return terminal().ends_with("Login: guest\n"); }));
    // The client has the data but has not closed yet, so the close seen further down is caused by
    // the end of the answer and not by the arrival of text.
    EXPECT_FALSE(server.peerClosed());
    server.endAnswer();
    ASSERT_TRUE(waitFor([&] { return idle() && server.peerClosed(); })) << terminal();
    EXPECT_EQ(form.FingerSocket->FSocket, INVALID_SOCKET);
    EXPECT_EQ(terminal(), guestAnnouncement + "Login: guest\n"); // the close is no error
    EXPECT_TRUE(focusInQuery());
}

TEST_F(FingerFormTest, AHostAloneAsksForTheUserList)
{
    for (const QString& text : {QStringLiteral("127.0.0.1"), QStringLiteral("@127.0.0.1")}) {
        FingerServer server({{"nobody here\r\n"}});
        // Without the clear, the second round would start with the first reply still in the
        // terminal: the wait could be met by the old text and the exact comparison below would
        // fail.
        form.ClearMNU->trigger();
        finger(server.port(), text);
        ASSERT_TRUE(waitFor([&] { return idle() && terminal().ends_with("here\n"); })) << terminal();
        // With no user to name, the query line is just its line end, and the announcement shows
        // empty quotes.
        EXPECT_EQ(server.received(), "\r\n") << text.toStdString();
        EXPECT_EQ(terminal(), "Attempting to query user \"\"\nnobody here\n");
    }
}

TEST_F(FingerFormTest, IPv6HostsAreAskedWithTheQuerySplitAtTheFirstAtSign)
{
    winsock.scriptHosts().addHost("six.test", "::1"); // a name with only an IPv6 address
    struct Case
    {
        const char* text;
        const char* line; // what the server receives
    };
    // The address is accepted bare and in brackets, and six.test gets there through the scripted
    // lookup. The split is at the first at sign, so the colons stay with the host; "@::1" has an
    // empty user and sends only the line end.
    for (const Case c : {Case{"guest@::1", "guest\r\n"}, Case{"guest@[::1]", "guest\r\n"}, Case{"@::1", "\r\n"},
                         Case{"guest@six.test", "guest\r\n"}}) {
        // A new server for each case, so received() holds the line of this query alone.
        FingerServer server({{"Login: guest\r\n"}}, FingerServer::Loopback::IPv6);
        form.ClearMNU->trigger();
        finger(server.port(), QString::fromLatin1(c.text));
        ASSERT_TRUE(waitFor([&] { return idle() && terminal().ends_with("guest\n"); })) << c.text << terminal();
        EXPECT_EQ(server.received(), c.line) << c.text;
    }
}

TEST_F(FingerFormTest, AnEmptyHostOnlyMovesTheFocus)
{
    // One text has a user but no host, the other has neither.
    for (const QString& text : {QStringLiteral("guest@"), QString()}) {
        // The focus is taken away in each round, so that its return to the query field can be
        // seen.
        form.Terminal->setFocus();
        form.QueryEdit->setText(text);
        QTest::mouseClick(form.FingerButton, Qt::LeftButton);
        EXPECT_TRUE(focusInQuery()) << text.toStdString();
        EXPECT_TRUE(idle());
        EXPECT_TRUE(terminal().empty());
        EXPECT_TRUE(form.FingerSocket->IPAddr.empty());
    }
    EXPECT_EQ(form.FingerSocket->FSocket, INVALID_SOCKET);
}

TEST_F(FingerFormTest, FurtherAtSignsBelongToTheHost)
{
    FingerServer server({{"Login: guest\r\n"}});
    finger(server.port(), QStringLiteral("guest@relay@127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return idle() && !terminal().empty(); }));
    EXPECT_EQ(winsock.scriptHosts().lookedUp(), std::vector<std::string>{"relay@127.0.0.1"});
    EXPECT_EQ(terminal(), "Invalid Host Address (not found)\n");
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(FingerFormTest, CancelDuringTheHostLookupEndsIt)
{
    FingerServer server({{"Login: guest\r\n"}});
    // Without the Cancel the name would resolve to the server, after a while.
    winsock.scriptHosts().addHost("finger.test", "127.0.0.1");
    winsock.scriptHosts().delayAnswers(std::chrono::milliseconds(3000));
    winsock.listService("finger", portNumber(server.port()));
    form.QueryEdit->setText(QStringLiteral("guest@finger.test"));
    // The click on the Finger button does not return until the lookup is over, so Cancel must be
    // clicked from inside it. The timer fires because the lookup lets events through, and 100 ms
    // is well before the answer due after 3000 ms.
    QTimer::singleShot(100, &form, [this] {
        EXPECT_TRUE(busy());
        QTest::mouseClick(form.CancelButton, Qt::LeftButton);
    });
    QTest::mouseClick(form.FingerButton, Qt::LeftButton); // returns with the lookup
    EXPECT_TRUE(idle());
    // Cancel's close finds no connection yet; the lookup then ends without an address.
    EXPECT_EQ(terminal(), "Socket operation on non-socket\nInvalid Host Address (not found)\n");
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(FingerFormTest, ASecondQueryGoesBelowTheFirst)
{
    FingerServer first({{"Login: guest\r\n"}});
    finger(first.port(), QStringLiteral("guest@127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return idle() && !terminal().empty(); }));
    FingerServer second({{"Login: root\r\n", "Shell: /bin/sh\r\n"}});
    finger(second.port(), QStringLiteral("root@127.0.0.1"));
    // After the first query the window is already idle and the terminal filled, so the wait looks
    // for text that only the second reply has, and in its last piece.
    ASSERT_TRUE(waitFor([&] { return idle() && terminal().find("/bin/sh") != std::string::npos; }));
    EXPECT_EQ(second.received(), "root\r\n");
    EXPECT_TRUE(
        terminal().starts_with(guestAnnouncement + "Login: guest\nAttempting to query user \"root\"\nLogin: root\n"))
        << terminal();
    EXPECT_TRUE(terminal().ends_with("Shell: /bin/sh\n")) << terminal();
}

TEST_F(FingerFormTest, AHostThatNeverClosesKeepsTheWindowBusyUntilCancel)
{
    // Cancel through the button and through Escape.
    for (const bool escape : {false, true}) {
        FingerServer server({{"Login: guest\r\n"}, false});
        finger(server.port(), QStringLiteral("guest@127.0.0.1"));
        ASSERT_TRUE(waitFor([&] { return terminal().ends_with("Login: guest\n"); }));
        // Gives a wrong return to idle time to happen. Checked right after the text arrived, the
        // window could still be busy by chance.
        QTest::qWait(300);
        EXPECT_TRUE(busy());
        // busy() looks at the viewport's cursor; this is the cursor of the terminal widget around
        // it.
        EXPECT_EQ(form.Terminal->cursor().shape(), Qt::WaitCursor);
        // The query field is disabled while busy, so the key goes to whichever widget holds the
        // focus then, as it would for a user.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (escape)
            QTest::keyClick(focus, Qt::Key_Escape);
        else
            QTest::mouseClick(form.CancelButton, Qt::LeftButton);
        EXPECT_TRUE(idle()) << "escape " << escape;
        EXPECT_TRUE(focusInQuery());
        EXPECT_EQ(form.FingerSocket->FSocket, INVALID_SOCKET);
        EXPECT_TRUE(waitFor([&] { return server.peerClosed(); }));
        // Empties the terminal for the next round, whose wait for the same reply would otherwise
        // be met by this one.
        form.ClearMNU->trigger();
    }
    // Escape does nothing while Idle.
    QTest::keyClick(form.QueryEdit, Qt::Key_Escape);
    // A Cancel without a connection writes an error line, as the test without a finger service
    // shows. An empty terminal therefore means that Escape did not reach Cancel.
    EXPECT_TRUE(terminal().empty());
}

TEST_F(FingerFormTest, ClearWindowWhileBusyEmptiesTheTerminalForTheRest)
{
    FingerServer server({{"first part\r\n"}, false});
    finger(server.port(), QStringLiteral("guest@127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return terminal().ends_with("first part\n"); }));
    form.ClearMNU->trigger();
    EXPECT_TRUE(terminal().empty());
    EXPECT_TRUE(busy());
    server.send("second part\r\n");
    server.hangUp();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // Clearing neither ends the query nor repeats its announcement: what arrives later starts at
    // the top of the empty terminal.
    EXPECT_EQ(terminal(), "second part\n");
}

TEST_F(FingerFormTest, ARefusedPortIsALineInTheTerminal)
{
    const RefusingPort refusing;
    finger(refusing.port(), QStringLiteral("guest@127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return idle() && !terminal().empty(); }));
    // No announcement comes before the error: a query that gets no connection shows only why.
    EXPECT_EQ(terminal(), "Connection refused\n");
    EXPECT_TRUE(focusInQuery());
}

TEST_F(FingerFormTest, AnEndlessReplyKeepsOnlyTheNewestMegabyte)
{
    // 3 MiB in numbered lines of 64 bytes.
    std::string reply;
    // 49152 lines. Each is padded to 62 characters and ends in "\r\n", which makes 64 bytes on the
    // wire and 63 characters in the terminal, about three times what it keeps.
    constexpr int lines = 3 * 1024 * 1024 / 64;
    for (int i = 0; i < lines; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(62, '.');
        reply += line + "\r\n";
    }
    FingerServer server({{reply}});
    finger(server.port(), QStringLiteral("guest@127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return idle(); }, 30000));
    const QTextDocument* document = form.Terminal->document();
    // The limit is 1048576 characters with some room on both sides: up to 1056768, where the extra
    // 8192 equals the socket's MaximumReceiveLength, and down to 1032192, so that trimming does
    // not throw away much more than it must.
    EXPECT_LE(document->characterCount(), (1 << 20) + 8192);
    EXPECT_GE(document->characterCount(), (1 << 20) - 16384);
    // The oldest went first, and the first line says so.
    EXPECT_TRUE(document->firstBlock().text().startsWith(u"[earlier output dropped: ")) << terminal().substr(0, 200);
    // Block 0 is the notice, so block 1 is the oldest text kept. The announcement was the very
    // first output and must be gone.
    EXPECT_FALSE(document->findBlockByNumber(1).text().startsWith(u"Attempting"));
    // The last number is 49151, with five digits: "line " and the space make 6 characters, so 62 -
    // 6 - 5 = 51 dots follow. The newest line must be there whole.
    EXPECT_TRUE(terminal().ends_with("line " + std::to_string(lines - 1) + " " +
                                     std::string(62 - 6 - std::to_string(lines - 1).size(), '.') + "\n"))
        << terminal().substr(terminal().size() - 200);
}

TEST_F(FingerFormTest, ALineOfTwoMillionCharactersSaysHowMuchOfItWasDropped)
{
    // The reply is a single line longer than the terminal keeps, so dropping whole lines is not
    // enough and the cut has to fall inside it.
    FingerServer server({{std::string(2'000'000, 'z') + "\r\n"}});
    finger(server.port(), QStringLiteral("guest@127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return idle(); }, 30000));
    const QTextDocument* document = form.Terminal->document();
    const QString notice = document->firstBlock().text();
    ASSERT_TRUE(notice.startsWith(u"[earlier output dropped: ")) << notice.toStdString();
    // What is shown and what the notice counts make the whole reply and its announcement.
    const QString shown = form.Terminal->toPlainText().mid(notice.size() + 1);
    const qsizetype zs = shown.count(u'z');
    // Counted from 0 and split at spaces, the fields are "[earlier", "output", "dropped:", N,
    // "lines," and M, so field 5 is the number of characters.
    const QString counted = notice.section(u' ', 5, 5); // "[earlier output dropped: N lines, M characters]"
    // The announcement is 32 characters without its line end, so the sum must be 2000032. The line
    // end is left out of the expected character count. The announcement has no 'z', so the sum
    // also shows that all of it was dropped and counted.
    EXPECT_EQ(zs + counted.toLongLong(), 2'000'000 + QString::fromStdString(guestAnnouncement).size() - 1)
        << notice.toStdString();
}

TEST_F(FingerFormTest, NoFingerServiceShowsTheConversionFailureAndStaysBusyUntilCancel)
{
    winsock.unlistService("finger");
    // Set up before the click, so that the box the click raises is recorded.
    BoxRecorder boxes;
    form.QueryEdit->setText(QStringLiteral("guest@127.0.0.1"));
    QTest::mouseClick(form.FingerButton, Qt::LeftButton);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    // The caption is the application title given in SetUp, not the window's own title "Finger".
    EXPECT_EQ(boxes.boxes()[0].caption, "Finger Client");
    EXPECT_EQ(boxes.boxes()[0].text, "'finger' is not a valid integer value.");
    EXPECT_EQ(boxes.boxes()[0].icon, BoxIcon::Error);
    // The failure comes after the window has switched to busy, and nothing switches it back: only
    // Cancel does.
    EXPECT_TRUE(busy());
    EXPECT_TRUE(terminal().empty());
    // No connection was ever made, so Cancel's close has nothing to close.
    QTest::mouseClick(form.CancelButton, Qt::LeftButton);
    EXPECT_TRUE(idle());
    EXPECT_EQ(terminal(), "Socket operation on non-socket\n");
}

// ---- descriptors ----

TEST_F(FingerFormTest, TwoHundredQueriesUnderALowDescriptorLimitAreAllAnsweredWithoutLeaking)
{
    FingerServer server({{"Login: guest\r\n"}});
    // The connection count tells this answer from the previous one, which has the same text. The
    // exact comparison needs the terminal cleared before each further query.
    const auto answered = [&](int connections) {
        return waitFor([&] {
            return idle() && server.connections() == connections && terminal() == guestAnnouncement + "Login: guest\n";
        });
    };
    // One query runs before the sockets are counted, so whatever the first use opens and keeps is
    // part of the baseline.
    finger(server.port(), QStringLiteral("guest@127.0.0.1"));
    ASSERT_TRUE(answered(1));
    // The server's listening socket; the first query's connection was closed when its answer ended.
    const int sockets = DescriptorPressure::openSockets();
    // Without the close of each ended connection, the limit runs out some 30 queries on.
    const DescriptorPressure pressure(64);
    ASSERT_TRUE(pressure.lowered());
    // Starts at 2 because the first query is done: the number is also the total of connections the
    // server must have seen.
    for (int query = 2; query <= 200; ++query) {
        form.ClearMNU->trigger();
        finger(server.port(), QStringLiteral("guest@127.0.0.1"));
        ASSERT_TRUE(answered(query)) << "query " << query << ": " << terminal();
        // Counts the sockets opened through the form's own layer, so a leak is reported at the
        // query that caused it. The check after the loop covers the whole process, the server
        // included.
        ASSERT_EQ(winsock.openSockets(), 0U) << "query " << query;
    }
    EXPECT_EQ(DescriptorPressure::openSockets(), sockets);
}

TEST_F(FingerFormTest, AQueryThatCannotMakeItsConnectionShowsWhyAndLeavesTheWindowIdle)
{
    struct Case
    {
        const char* call;
        int error;
        QString query;
        std::string firstLine;
    };
    const Case cases[] = {
        {"socket", WSAEMFILE, QStringLiteral("guest@127.0.0.1"), "Too many open files"},
        // A lookup whose thread cannot start finds no address.
        {"getaddrinfo", WSAENOBUFS, QStringLiteral("guest@finger.test"), "Invalid Host Address (not found)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Each case has its own failing layer and its own form, so a failure set for one call
        // cannot reach the next case. The fixture's form takes no part.
        FaultyWinSock faulty(layer);
        faulty.failCall(c.call, c.error);
        faulty.listService("finger", 79);
        TFingerForm faultyForm(nullptr, {.winsock = &faulty});
        faultyForm.QueryEdit->setText(c.query);
        QTest::mouseClick(faultyForm.FingerButton, Qt::LeftButton);
        // idle() reads the fixture's form, so the signs are checked here by hand. There is no
        // wait: the failure is dealt with before the click returns.
        EXPECT_TRUE(faultyForm.QueryEdit->isEnabled() && faultyForm.FingerButton->isEnabled() &&
                    !faultyForm.CancelButton->isEnabled());
        EXPECT_TRUE(faultyForm.Terminal->toPlainText().toStdString().starts_with(c.firstLine + "\n"))
            << faultyForm.Terminal->toPlainText().toStdString();
    }
}

TEST_F(FingerFormTest, OutOfDescriptorsAQueryShowsTooManyOpenFilesAndOneAfterwardsIsAnswered)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtime checks memory through a pipe, which a process out of descriptors cannot make.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    // The server and the recorder are made before the descriptors run out, because the server
    // needs some of its own.
    FingerServer server({{"Login: guest\r\n"}});
    const BoxRecorder boxes;
    {
        // The limit is set relative to what is open now, leaving 32 free, and exhaust() then uses
        // those up. The inner block ends the pressure before the last query, which needs
        // descriptors again.
        DescriptorPressure pressure(DescriptorPressure::openDescriptors() + 32);
        ASSERT_TRUE(pressure.lowered());
        ASSERT_GT(pressure.exhaust(), 0);
        // The finger service must be looked up, and the services database cannot be opened.
        finger("", QStringLiteral("guest@127.0.0.1"));
        EXPECT_TRUE(idle());
        EXPECT_EQ(terminal(), "Too many open files\n");
        // Again, with what the layer left to the program: the lookup works, the socket does not.
        form.ClearMNU->trigger();
        finger("", QStringLiteral("guest@127.0.0.1"));
        EXPECT_TRUE(idle());
        EXPECT_TRUE(terminal().starts_with("Too many open files\n")) << terminal();
    }
    // A services database that cannot be opened must not pass for a missing service, which would
    // raise the conversion error box. Here the error stays a line in the terminal.
    EXPECT_TRUE(boxes.boxes().empty());
    form.ClearMNU->trigger();
    finger(server.port(), QStringLiteral("guest@127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return idle() && !terminal().empty(); }));
    EXPECT_EQ(terminal(), guestAnnouncement + "Login: guest\n");
}

// ---- the mouse over the terminal ----

TEST_F(FingerFormTest, LeftSelectionWhileIdleCopiesAndGivesTheFocusBack)
{
    FingerServer server({{"Login: guest\r\n"}});
    finger(server.port(), QStringLiteral("guest@127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return idle() && !terminal().empty(); }));
    // Positions 0 to 10 cover "Attempting", the first word of the announcement.
    pressAndDrag(0, 10);
    EXPECT_EQ(QApplication::focusWidget(), form.Terminal);
    EXPECT_EQ(form.Terminal->cursorWidth(), 0); // no caret while selecting
    QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, textPoint(10));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Attempting");
    EXPECT_TRUE(form.Terminal->textCursor().hasSelection()); // the selection stays
    EXPECT_TRUE(focusInQuery());
    EXPECT_GT(form.Terminal->cursorWidth(), 0);
}

TEST_F(FingerFormTest, LeftSelectionWhileBusyCopiesAndKeepsTheFocus)
{
    FingerServer server({{"Login: guest\r\n"}, false});
    finger(server.port(), QStringLiteral("guest@127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return terminal().ends_with("Login: guest\n"); }));
    // Block 1 is the reply, below the announcement in block 0. It starts at position 33, after 32
    // characters and a line end, and the next five characters are "Login".
    const int login = form.Terminal->document()->findBlockByNumber(1).position();
    pressAndDrag(login, login + 5);
    EXPECT_EQ(form.Terminal->cursorWidth(), 0);
    QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, textPoint(login + 5));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Login");
    // The query field is disabled while busy and cannot take the focus, so it stays where the
    // press put it.
    EXPECT_EQ(QApplication::focusWidget(), form.Terminal);
    EXPECT_GT(form.Terminal->cursorWidth(), 0); // the caret is shown again
    EXPECT_TRUE(busy());
}

TEST_F(FingerFormTest, APlainClickCopiesNothing)
{
    FingerServer server({{"Login: guest\r\n"}});
    finger(server.port(), QStringLiteral("guest@127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return idle() && !terminal().empty(); }));
    // Press and release at one point select nothing, so the clipboard stays as SetUp cleared it.
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, textPoint(3));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    EXPECT_TRUE(focusInQuery());
    // A click inside a selection made with the keyboard ends it and copies nothing either.
    QTextCursor selected(form.Terminal->document());
    // A new cursor starts at 0, and KeepAnchor leaves the anchor there, so 0 to 20 is selected and
    // the click at 5 falls inside.
    selected.setPosition(20, QTextCursor::KeepAnchor);
    form.Terminal->setTextCursor(selected);
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, textPoint(5));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    EXPECT_FALSE(form.Terminal->textCursor().hasSelection());
}

TEST_F(FingerFormTest, RightClickOpensTheMenuAndCopiesNothing)
{
    FingerServer server({{"Login: guest\r\n"}});
    finger(server.port(), QStringLiteral("guest@127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return idle() && !terminal().empty(); }));
    // With everything selected, a copy triggered by the right button would show up in the
    // clipboard.
    form.Terminal->selectAll();
    QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, textPoint(3));
    ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == form.TerminalPopupMNU; }));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    EXPECT_EQ(form.Terminal->cursorWidth(), 0); // the press hid the caret; no release shows it
    EXPECT_TRUE(form.TerminalPopupMNU->actions().contains(form.ClearMNU));
    EXPECT_EQ(form.ClearMNU->text(), "Clear &Window");
    // Without a shortcut of its own the item is reached only through the menu, where its mnemonic
    // is W.
    EXPECT_TRUE(form.ClearMNU->shortcut().isEmpty());
    // Its one item clears the window.
    QTest::mouseClick(form.TerminalPopupMNU, Qt::LeftButton, {},
                      form.TerminalPopupMNU->actionGeometry(form.ClearMNU).center());
    EXPECT_TRUE(waitFor([&] { return terminal().empty(); }));
    EXPECT_TRUE(idle());
}
