// The ident client's window, offscreen, against peers on loopback.
#include "identclient/Client.h"
#include "identclient/About.h"
#include "platform/forms/FormLook.h"
#include "platform/winsock/PosixWinSock.h"
#include "platform/winsock/SocketAddress.h"
#include "sockets/Sockets.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/DescriptorPressure.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/ScriptedResolver.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

// Drives the ident client's form through its own widgets over loopback sockets. A test starts a
// query by click or key, the peer records the line asked and sends a scripted reply, and the memo
// and the enabled state of the controls show what the form made of it. Network steps finish only
// while events are dispatched, so tests wait through eventually() instead of sleeping. The socket
// layer is shared by the whole process: a test that swaps its host lookup relies on the fixture's
// destructor to put the system's back. Tests that need another setup make an OwnForm beside the
// fixture's form.
constexpr int waitMs = 5000;

// Dispatches until the condition holds; false when it did not within a few seconds.
bool eventually(const std::function<bool()>& condition)
{
    // Events are processed between checks of the condition, which lets the form and the peer make
    // progress in this one thread; a plain sleep would hold up both.
    return QTest::qWaitFor(condition, waitMs);
}

// Gives the tests the calls that belong to this concrete layer, setHostLookup and openSockets. The
// cast is to a reference, so a layer of another type throws std::bad_cast instead of yielding a
// null pointer.
PosixWinSock& layer()
{
    return dynamic_cast<PosixWinSock&>(systemWinSock());
}

class ClientFormTest : public ::testing::Test
{
protected:
    // The window must be active before a test looks at the focus, because
    // QApplication::focusWidget() is null while no window of the program is active. The check is
    // an EXPECT since ASSERT macros return from the function, which a constructor does not allow.
    ClientFormTest()
    {
        // The box for an unhandled exception is expected to carry this title as its caption.
        Application().Title = "Ident";
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    // Runs even when an ASSERT has left the test early, so a scripted lookup does not reach the
    // next test.
    ~ClientFormTest() override { layer().setHostLookup(systemHostLookup); }

    // The click runs the form's handler before it returns. A query that fails at once, such as an
    // unknown host, is therefore already over when this returns, while one that connects goes on
    // in the event loop.
    void query(const QString& host)
    {
        form.Edit1->setText(host);
        form.BitBtn1->click();
    }
    // Not simply the opposite of busy(): a form that switched only some of its three controls is
    // neither, and fails a check for either state.
    bool idle() const { return form.Edit1->isEnabled() && form.BitBtn1->isEnabled() && !form.BitBtn2->isEnabled(); }
    bool busy() const { return !form.Edit1->isEnabled() && !form.BitBtn1->isEnabled() && form.BitBtn2->isEnabled(); }
    QString memo() const { return form.Memo1->toPlainText(); }

    // Must stay declared before the form, whose initializer asks it for the port. Destruction runs
    // the other way, so the form is gone before its peer.
    LoopbackPeer peer;
    TClientForm form{nullptr, {.queryPort = peer.port()}};
};

// A form of its own, made with `setup`, shown as the fixture's is.
class OwnForm
{
public:
    explicit OwnForm(const ClientSetup& setup) : form(nullptr, setup)
    {
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    TClientForm form;
};

// The name fails to resolve, so the default port can be read from the socket component without a
// connection to the real Ident port being tried.
TEST_F(ClientFormTest, AsksTheIdentPortByDefault)
{
    const ScriptedResolver nobody; // knows no name
    layer().setHostLookup(nobody.lookup());
    OwnForm standard({});
    standard.form.Edit1->setText("no-such-host.invalid");
    standard.form.BitBtn1->click();
    EXPECT_EQ(standard.form.Sockets1->Port, "113");
}

TEST_F(ClientFormTest, StartsIdleWithFocusInHostField)
{
    EXPECT_TRUE(idle());
    EXPECT_TRUE(memo().isEmpty());
    EXPECT_TRUE(form.Edit1->text().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
    EXPECT_EQ(form.windowTitle(), "Ident Client");
    EXPECT_EQ(form.objectName(), "ClientForm");
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(form.minimumSize(), QSize(360, 155));
    EXPECT_EQ(form.maximumSize(), QSize(360, 155));
    EXPECT_EQ(form.font(), DialogFont());
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.Memo1->isReadOnly());
    // Compares the pointer found by name with the member, so a name given to the wrong control
    // fails as a missing one does. The list holds QObject pointers to take the socket component
    // along with the widgets.
    const std::vector<std::pair<QObject*, QString>> named = {
        {form.Label1, "Label1"},   {form.Edit1, "Edit1"}, {form.BitBtn1, "BitBtn1"}, {form.BitBtn2, "BitBtn2"},
        {form.BitBtn3, "BitBtn3"}, {form.Memo1, "Memo1"}, {form.Image1, "Image1"},   {form.Sockets1, "Sockets1"}};
    for (const auto& [control, name] : named)
        EXPECT_EQ(form.findChild<QObject*>(name), control) << name.toStdString();
    // The tab order: host, Query, (Cancel, disabled), About, and round to the host; the memo is skipped.
    EXPECT_EQ(form.Edit1->nextInFocusChain(), form.BitBtn1);
    // Tests only the Tab bit: a policy of ClickFocus passes, since the memo may still be clicked
    // into, while StrongFocus, which includes the Tab bit, fails.
    EXPECT_FALSE(form.Memo1->focusPolicy() & Qt::TabFocus);
}

TEST_F(ClientFormTest, QueryWithEmptyHostDoesNothing)
{
    form.Memo1->setPlainText("earlier reply");
    form.BitBtn1->click();
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
    // wrongly started connection time to reach the peer.
    QTest::qWait(100);
    EXPECT_TRUE(idle());
    EXPECT_EQ(memo(), "earlier reply");
    EXPECT_EQ(peer.accepted(), 0);
    EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
}

TEST_F(ClientFormTest, QueryShowsTheWholeReplyHoweverItWasCutAndEndsIdle)
{
    form.Edit1->setText("127.0.0.1");
    QTest::keyClick(form.Edit1, Qt::Key_Return); // Enter in the host field queries
    EXPECT_TRUE(busy());
    // The line may arrive in several pieces, so its CR LF is awaited before the whole is compared.
    ASSERT_TRUE(eventually([&] { return peer.received().ends_with("\r\n"); }));
    // The peer records the line: the Ident port, then the client's local port of this connection.
    EXPECT_EQ(peer.received(), "113, " + peer.peerPort() + "\r\n");

    const QString reply = QString::fromStdString("113, " + peer.peerPort() + " : USERID : UNIX : guest");
    peer.send("113, " + peer.peerPort() + " : USERID : ");
    ASSERT_TRUE(eventually([&] { return memo().endsWith(" : USERID : "); }));
    EXPECT_TRUE(busy());
    peer.send("UNIX : guest\r"); // and the LF of this CR in a piece of its own
    // The CR alone already shows as a line end, without waiting to see whether an LF follows.
    ASSERT_TRUE(eventually([&] { return memo() == reply + "\n"; }));
    // Belongs to the CR before it, though it comes in a separate read. If the form forgot that CR,
    // the memo would end in two line ends instead of one.
    peer.send("\n");
    peer.close();
    ASSERT_TRUE(eventually([&] { return idle(); }));
    EXPECT_EQ(memo(), reply + "\n");
}

TEST_F(ClientFormTest, TheStoredLayoutStandsExactlyUnderTheDefaultStyle)
{
    // At 96 dpi under the default style the host field needs no more than its 21 pixels.
    ASSERT_LE(form.Edit1->minimumSizeHint().height(), 21);
    EXPECT_EQ(form.size(), QSize(360, 155));
    // Each rectangle is x, y, width, height. The buttons, for example, start at 280 and are 75
    // wide, so they end at 355 and leave 5 of the window's 360 pixels.
    const std::vector<std::pair<QWidget*, QRect>> stored = {
        {form.Edit1, {50, 11, 221, 21}},    {form.BitBtn1, {280, 10, 75, 25}}, {form.BitBtn2, {280, 40, 75, 25}},
        {form.BitBtn3, {280, 125, 75, 25}}, {form.Memo1, {10, 40, 261, 111}},  {form.Image1, {290, 70, 51, 51}},
    };
    for (const auto& [control, geometry] : stored)
        EXPECT_EQ(control->geometry(), geometry) << control->objectName().toStdString();
    EXPECT_EQ(form.Label1->geometry().topLeft(), QPoint(10, 15));
}

TEST_F(ClientFormTest, EveryButtonAndTheHostLabelHaveMnemonics)
{
    EXPECT_EQ(form.Label1->text(), "&Host:");
    EXPECT_EQ(form.Label1->buddy(), form.Edit1);
    EXPECT_EQ(form.BitBtn1->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Q));
    EXPECT_EQ(form.BitBtn2->shortcut(), QKeySequence(Qt::ALT | Qt::Key_C));
    EXPECT_EQ(form.BitBtn3->shortcut(), QKeySequence(Qt::ALT | Qt::Key_A));
    // Alt+H takes the focus to the host field; Alt+Q there queries it.
    form.BitBtn3->setFocus();
    // Sent to the window and not to a widget, so that the key passes through Qt's shortcut
    // handling before the focus widget could get it.
    QTest::keyClick(form.windowHandle(), Qt::Key_H, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
    form.Edit1->setText("127.0.0.1");
    QTest::keyClick(form.windowHandle(), Qt::Key_Q, Qt::AltModifier); // clicks as a button shows it: soon
    ASSERT_TRUE(eventually([&] { return busy(); }));
    EXPECT_EQ(form.Edit1->text(), "127.0.0.1"); // the key went to the button, not into the field
    ASSERT_TRUE(eventually([&] { return peer.accepted() == 1; }));
    // Cancel's mnemonic works only while its button is enabled, which is why the busy state was
    // awaited first.
    QTest::keyClick(form.windowHandle(), Qt::Key_C, Qt::AltModifier);
    ASSERT_TRUE(eventually([&] { return idle(); }));
    // The query's end leaves the focus where it is; Alt+H is the one key back to the host field.
    EXPECT_NE(QApplication::focusWidget(), form.Edit1);
    QTest::keyClick(form.windowHandle(), Qt::Key_H, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
}

TEST_F(ClientFormTest, ASecondQueryShowsNoEarlierAnswer)
{
    query("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return peer.received().ends_with("\r\n"); }));
    peer.send("113, " + peer.peerPort() + " : USERID : UNIX : guest\r\n");
    peer.close();
    ASSERT_TRUE(eventually([&] { return idle() && !memo().isEmpty(); }));
    // A silent host, then one that sends only NULs.
    query("127.0.0.1");
    // The count ties the line to the second connection, so the first query's line cannot satisfy
    // the wait.
    ASSERT_TRUE(eventually([&] { return peer.accepted() == 2 && peer.received().ends_with("\r\n"); }));
    QTest::qWait(200);
    EXPECT_TRUE(busy());
    EXPECT_TRUE(memo().isEmpty()) << memo().toStdString();
    // Built by count because a literal of NULs would end at the first one. Each NUL is expected as
    // the two characters ^@, so two of them give four.
    peer.send(std::string(2, '\0'));
    peer.close();
    ASSERT_TRUE(eventually([&] { return idle(); }));
    EXPECT_EQ(memo(), QStringLiteral("^@^@"));
}

TEST_F(ClientFormTest, AFloodShowsItsBeginningAndTheWindowGoesOn)
{
    query("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return peer.received().ends_with("\r\n"); }));
    // 1 MB without a line end: laid out whole with every piece, it would hold the window for a minute.
    const std::string piece = "113, 40000 : USERID : UNIX : " + std::string(65536 - 29, 'x');
    // The prefix has 29 characters, so each piece is 65536 bytes and 16 of them make 1048576.
    for (int i = 0; i < 16; ++i)
        peer.send(piece);
    peer.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, 30000));
    // The expected text is cut from a single piece, which is enough only while ReplyLimit is at
    // most 65536.
    EXPECT_EQ(memo(), QString::fromStdString(piece).left(TClientForm::ReplyLimit));
}

TEST_F(ClientFormTest, IPv6HostsAreQueriedLikeAnyOther)
{
    EXPECT_EQ(form.Edit1->toolTip(), "Host name, IPv4 or IPv6 address");
    ScriptedResolver hosts;
    hosts.addHost("six.test", "::1"); // a name with only an IPv6 address
    layer().setHostLookup(hosts.lookup());
    // A plain address, one in brackets as in a URL, and a name the scripted resolver knows. Each
    // gets a server and a form of its own, so no state carries over.
    for (const char* host : {"::1", "[::1]", "six.test"}) {
        SCOPED_TRACE(host);
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHostIPv6));
        OwnForm own({.queryPort = std::to_string(server.serverPort())});
        own.form.Edit1->setText(host);
        own.form.BitBtn1->click();
        ASSERT_TRUE(eventually([&] { return server.hasPendingConnections(); }));
        QTcpSocket* asked = server.nextPendingConnection();
        QByteArray line;
        // readAll() drains what has arrived, so the pieces are collected across calls until the
        // line is complete.
        ASSERT_TRUE(eventually([&] {
            line += asked->readAll();
            return line.endsWith("\r\n");
        }));
        asked->write("6193, 23 : USERID : UNIX : guest");
        asked->flush();
        // The reply has no line end and the connection is still open, yet the text must already
        // show.
        ASSERT_TRUE(eventually([&] { return own.form.Memo1->toPlainText() == "6193, 23 : USERID : UNIX : guest"; }));
        asked->disconnectFromHost();
        ASSERT_TRUE(eventually([&] { return own.form.Edit1->isEnabled() && own.form.BitBtn1->isEnabled(); }));
    }
}

// CR LF must count as one line end: the text and one empty block make two, while taking CR and LF
// separately would make three. The port 40000 is made up, so this also shows that the reply is
// displayed without being matched against the ports asked about.
TEST_F(ClientFormTest, ReplyEndingInCrLfLeavesAnEmptyLastLine)
{
    query("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return !peer.received().empty(); }));
    peer.send("113, 40000 : USERID : UNIX : guest\r\n");
    peer.close();
    ASSERT_TRUE(eventually([&] { return idle(); }));
    const QTextDocument* text = form.Memo1->document();
    ASSERT_EQ(text->blockCount(), 2);
    EXPECT_EQ(text->firstBlock().text(), "113, 40000 : USERID : UNIX : guest");
    EXPECT_TRUE(text->lastBlock().text().isEmpty());
}

TEST_F(ClientFormTest, RefusedPortShowsConnectionRefused)
{
    const RefusingPort refusing;
    OwnForm refused({.queryPort = refusing.port()});
    refused.form.Edit1->setText("127.0.0.1");
    refused.form.BitBtn1->click();
    // The host field is enabled again when the query ends, which makes it the sign to wait for
    // before reading the message.
    ASSERT_TRUE(eventually([&] { return refused.form.Edit1->isEnabled(); }));
    EXPECT_EQ(refused.form.Memo1->toPlainText(), "Connection refused");
    EXPECT_FALSE(refused.form.BitBtn2->isEnabled());
}

TEST_F(ClientFormTest, RefusedQueriesLeaveNoConnectionsBehind)
{
    const RefusingPort refusing;
    OwnForm refused({.queryPort = refusing.port()});
    const std::size_t open = layer().openSockets();
    for (int i = 0; i < 20; ++i) {
        // Cleared so that the message awaited below is this round's and not the one before.
        refused.form.Memo1->clear();
        refused.form.Edit1->setText("127.0.0.1");
        refused.form.BitBtn1->click();
        ASSERT_TRUE(eventually([&] {
            return refused.form.Edit1->isEnabled() && refused.form.Memo1->toPlainText() == "Connection refused";
        })) << i;
    }
    // One socket kept per refusal would give open + 20 here; a single one may remain.
    EXPECT_LE(layer().openSockets(), open + 1) << "only the last, until the next query";
}

TEST_F(ClientFormTest, OutOfDescriptorsAQueryShowsTooManyOpenFilesAndOneAfterwardsIsAnswered)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtime checks memory through a pipe, which a process out of descriptors cannot make.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    {
        // The limit is set 32 above what is open now, and exhaust() then has to use up some of
        // that room. The enclosing block ends the pressure before the last query, which needs a
        // socket again.
        DescriptorPressure pressure(static_cast<rlim_t>(DescriptorPressure::openDescriptors() + 32));
        ASSERT_TRUE(pressure.lowered());
        ASSERT_GT(pressure.exhaust(), 0);
        // The services database cannot be opened; then, with what the layer left to the program,
        // the socket cannot be made, and the steps that follow on no socket fail as well.
        for (const char* attempt : {"services lookup", "socket"}) {
            form.Memo1->clear();
            query("127.0.0.1");
            // Checked without waiting: both failures happen inside the click, and the form must be
            // back to idle when it returns.
            EXPECT_TRUE(idle()) << attempt;
            EXPECT_EQ(memo(), "Too many open files") << attempt;
        }
    }
    query("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return peer.received().ends_with("\r\n"); }));
    peer.send("reply");
    ASSERT_TRUE(eventually([&] { return memo() == "reply"; }));
}

TEST_F(ClientFormTest, SilentHostKeepsBusyUntilCancelOrEscape)
{
    // Escape goes to the focus widget when there is one, as a real key would, and otherwise to the
    // form.
    const std::vector<std::pair<const char*, std::function<void()>>> cancels = {
        {"Cancel button", [&] { form.BitBtn2->click(); }},
        {"Escape",
         [&] { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key_Escape); }},
    };
    form.Memo1->setPlainText("earlier reply");
    QTest::keyClick(&form, Qt::Key_Escape); // Idle: Cancel is disabled, so nothing is closed or reported
    EXPECT_EQ(memo(), "earlier reply");
    for (const auto& [name, cancel] : cancels) {
        // The peer's count runs on over both rounds, so each round waits for one more than it
        // found.
        const int before = peer.accepted();
        query("127.0.0.1");
        ASSERT_TRUE(eventually([&] { return peer.accepted() == before + 1 && !peer.received().empty(); })) << name;
        QTest::qWait(200);
        EXPECT_TRUE(busy()) << name;
        EXPECT_TRUE(memo().isEmpty()) << name; // the new query cleared it
        cancel();
        // No wait here either: cancelling ends the query within the call and adds no message to
        // the memo.
        EXPECT_TRUE(idle()) << name;
        EXPECT_TRUE(memo().isEmpty()) << name;
    }
}

TEST_F(ClientFormTest, EnterWhileBusyHasNoEffect)
{
    query("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return peer.accepted() == 1; }));
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    // Qt tells the main Return key from the keypad's Enter, so both are tried.
    QTest::keyClick(form.Edit1, Qt::Key_Enter);
    QTest::qWait(200);
    EXPECT_EQ(peer.accepted(), 1);
    EXPECT_TRUE(busy());
}

TEST_F(ClientFormTest, HostNotFoundShowsMessageAndIsIdleAtOnce)
{
    const ScriptedResolver nobody; // knows no name
    layer().setHostLookup(nobody.lookup());
    // Taken before the query to show that a failed lookup leaves no socket open.
    const std::size_t open = layer().openSockets();
    query("no-such-host.invalid");
    EXPECT_TRUE(idle()); // before the Query action has returned
    EXPECT_EQ(memo(), "Invalid Host Address (not found)");
    EXPECT_EQ(layer().openSockets(), open);
}

TEST_F(ClientFormTest, CancelDuringLookupEndsWithHostNotFound)
{
    ScriptedResolver resolver;
    resolver.hangUntilReleased();
    layer().setHostLookup(resolver.lookup());
    bool cancelledWhileBusy = false;
    // Must be set before the query, which does not return until the lookup has ended; the timer
    // fires inside that call. The flag starts as false, so a cancel that never ran fails the test
    // too.
    QTimer::singleShot(100, &form, [&] {
        cancelledWhileBusy = busy();
        form.BitBtn2->click();
    });
    query("slow.invalid");
    EXPECT_TRUE(cancelledWhileBusy);
    EXPECT_TRUE(idle());
    EXPECT_EQ(memo(), "Invalid Host Address (not found)");
}

TEST_F(ClientFormTest, PortThatIsNoNumberGetsTheDefaultExceptionDisplay)
{
    const BoxRecorder boxes;
    OwnForm wrongPort({.queryPort = "abc"});
    wrongPort.form.Edit1->setText("127.0.0.1");
    wrongPort.form.BitBtn1->click();
    // The box is raised within the click, so it is already recorded. The ASSERT also guards the
    // index below.
    ASSERT_EQ(boxes.boxes().size(), 1U);
    const BoxRecord& box = boxes.boxes()[0];
    EXPECT_EQ(box.caption, "Ident");
    EXPECT_EQ(box.text, "'abc' is not a valid integer value.");
    EXPECT_EQ(box.icon, BoxIcon::Error);
    EXPECT_FALSE(box.withCancel);
    EXPECT_EQ(peer.accepted(), 0);
}

TEST_F(ClientFormTest, AboutBoxIsModalAndFreedAfterOk)
{
    QString caption;
    QString title;
    // Looks for the modal box until it is up, then presses its OK.
    QTimer closer;
    // Has to be running before the About button is clicked, because that click returns only once
    // the modal box is closed.
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, &form, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (about == nullptr)
            return;
        closer.stop();
        caption = about->windowTitle();
        if (const auto* label = about->findChild<QLabel*>("Label1"))
            title = label->text();
        // A box without the expected button is rejected instead, so the test fails on its checks
        // and does not hang in the modal loop.
        if (auto* ok = about->findChild<QPushButton*>("BitBtn1"))
            ok->click();
        else
            about->reject();
    });
    closer.start();
    form.BitBtn3->click();
    EXPECT_EQ(caption, "About");
    EXPECT_EQ(title, "Ident Client (RFC1413) v1.0");
    // Looks for the object itself and not its visibility: a box that was only hidden would still
    // be among the form's children.
    EXPECT_TRUE(form.findChildren<identclient::TAboutForm*>().isEmpty());
    form.activateWindow();
    EXPECT_TRUE(idle());
}

} // namespace
