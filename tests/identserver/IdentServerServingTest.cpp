// The ident server's window serving: the button, the tip, the boxes of a refused or failed start, the responder's
// defaults where the window makes it.
#include "identserver/IdentServer.h"
#include "identserver/TrayTipKeeper.h"
#include "identserver/serving/IdentResponder.h"

#include "platform/forms/Application.h"
#include "sockets/Sockets.h"
#include "taskicon/TaskIcon.h"
#include "tests/identserver/ServerFormFixture.h"
#include "tests/support/BusyPort.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/RecordingTrayShell.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

// Runs the program's window as a server and checks what an asker gets back together with what the
// button, the tip and the message boxes show. SetUp makes a window for each test on the fixture's
// settings path and recording tray; startServing then fills in the texts, moves it to a free port
// and presses Active. From there loopback clients send queries to port, and the replies are
// compared byte for byte. Tests of a refused or failed start press the button themselves, because
// startServing asserts that serving began.
class Responder : public ServerFormFixture
{
protected:
    // The window as the program makes it, on this test's settings file and tray, with the program's port.
    void SetUp() override
    {
        // The base goes first: path and tray, which the form is given below, belong to it.
        ServerFormFixture::SetUp();
        form = std::make_unique<TIdentSettings>(nullptr, IdentSettingsSetup{path, &tray});
    }

    // Starts serving as guest/UNIX on a free port.
    void startServing(const QString& user = QStringLiteral("guest"), const QString& system = QStringLiteral("UNIX"))
    {
        form->UserIDEdit->setText(user);
        form->SystemEdit->setText(system);
        // Set before the click, which opens the socket. The window comes with port 113, and ports
        // below 1024 normally need privileges; with 0 the kernel picks a free one.
        form->Sockets1->Port = "0";
        form->ActiveBtn->click();
        ASSERT_TRUE(form->ActiveBtn->isChecked());
        // A descriptor is 0 or more while listening and negative otherwise; the port can be asked
        // for only in the first case.
        ASSERT_GE(form->Sockets1->FListenSocket, 0);
        port = static_cast<std::uint16_t>(std::stoi(form->Sockets1->GetLocalPort(form->Sockets1->FListenSocket)));
    }

    std::uint16_t port = 0;
};

TEST_F(Responder, StartsWithTheButtonUpTheUserNameAndUnix)
{
    EXPECT_EQ(form->objectName(), "IdentSettings");
    EXPECT_FALSE(form->ActiveBtn->isChecked());
    EXPECT_EQ(form->ActiveBtn->text(), "&Active");
    // The expected name comes from the account database by user id, so the test holds for
    // whichever account runs it.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(form->UserIDEdit->text(), QString::fromLocal8Bit(user->pw_name));
    EXPECT_EQ(form->SystemEdit->text(), "UNIX");
    EXPECT_EQ(form->Sockets1->Port, "113");
    EXPECT_EQ(form->Sockets1->MaximumReceiveLength, 8192);
    EXPECT_LT(form->Sockets1->FListenSocket, 0);
    EXPECT_EQ(form->TaskIcon1->Hint, "Ident Server not active");
    // findChild() searches by object name at every depth, so the labels and edits inside the panel
    // are found too.
    for (const char* name : {"ActiveBtn", "EditPanel", "Label1", "Label2", "UserIDEdit", "SystemEdit", "Sockets1"})
        EXPECT_NE(form->findChild<QObject*>(name), nullptr) << name;
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(Responder, WorkedExampleIsAnsweredAndClosedCleanly)
{
    startServing();
    EXPECT_EQ(form->TaskIcon1->Hint, "Ident Server [guest UNIX]");
    LoopbackClient asker;
    ASSERT_TRUE(asker.connectTo(port));
    // The connection's own two ports. With 40000 and 50000 the query "40000, 50000" comes back as
    // "40000, 50000 : USERID : UNIX : guest".
    ASSERT_TRUE(asker.send(std::to_string(asker.localPort()) + ", " + std::to_string(port) + "\r\n"));
    EXPECT_EQ(asker.awaitEnd(), LoopbackClient::End::Closed) << "a clean close, not a reset";
    EXPECT_EQ(asker.received(),
              std::to_string(asker.localPort()) + ", " + std::to_string(port) + " : USERID : UNIX : guest\r\n");
    EXPECT_TRUE(boxes.boxes().empty());
    // The asker may see the close before the responder has dropped the connection from its count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Responder->servedConnections() == 0u; }, 2000));
}

TEST_F(Responder, EditingWhileServingChangesTheNextReplyButNotTheTip)
{
    startServing();
    // Blanks are not an empty User ID: they are sent as they stand. The reply therefore has four
    // spaces after its last colon, one from the separator and three from the edit.
    form->UserIDEdit->setText(QStringLiteral("   "));
    form->SystemEdit->setText(QStringLiteral("OTHER"));
    LoopbackClient asker;
    ASSERT_TRUE(asker.connectTo(port));
    ASSERT_TRUE(asker.send("1, 2\r\n"));
    asker.awaitEnd();
    EXPECT_EQ(asker.received(), "1, 2 : USERID : OTHER :    \r\n");
    // The tip keeps the texts the server was started with; replies take those in the edits.
    EXPECT_EQ(form->TaskIcon1->Hint, "Ident Server [guest UNIX]");
}

TEST_F(Responder, AUserIdClearedWhileServingGivesTheErrorReplyAndTheWindowAndTipSayWhy)
{
    startServing();
    form->MyOnMinimize(); // in the tray, serving in colour
    // Pins the coloured picture first, so that the grey one found later is known to be a change.
    ASSERT_EQ(form->TaskIcon1->Icon().cacheKey(), form->Tip->servingPicture().cacheKey());
    form->UserIDEdit->clear();
    LoopbackClient asker;
    ASSERT_TRUE(asker.connectTo(port));
    ASSERT_TRUE(asker.send("1, 2\r\n"));
    asker.awaitEnd();
    EXPECT_EQ(asker.received(), "1, 2 : ERROR : UNKNOWN-ERROR\r\n");

    // The empty edit says what serving makes of it; the tip says it under the start's texts, grey.
    EXPECT_EQ(form->UserIDEdit->placeholderText(), "none: lookups get an error");
    const QString said = QStringLiteral("Ident Server [guest UNIX]\nNo User ID: lookups get ERROR : UNKNOWN-ERROR");
    // A prefix is compared because a line about the last lookup may follow, depending on when it
    // reaches the tip.
    EXPECT_TRUE(tip().startsWith(said)) << tip().toStdString();
    EXPECT_EQ(form->TaskIcon1->Icon().cacheKey(), form->Tip->notServingPicture().cacheKey());
    // The entry may come after the asker has seen its end, and at(0) needs one to be there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Responder->lookups().empty(); }, 2000));
    EXPECT_EQ(form->Responder->lookups().at(0).outcome, RecentLookups::Outcome::AnsweredNoUser);

    // Typed again: the line goes, the colour comes back.
    form->UserIDEdit->setText(QStringLiteral("visitor"));
    EXPECT_FALSE(tip().contains(QStringLiteral("No User ID"))) << tip().toStdString();
    // Still guest although the edit now says visitor, as the tip names the texts of the start.
    EXPECT_TRUE(tip().startsWith(QStringLiteral("Ident Server [guest UNIX]")));
    EXPECT_EQ(form->TaskIcon1->Icon().cacheKey(), form->Tip->servingPicture().cacheKey());
}

TEST_F(Responder, AStoredSystemWithAColonIsCleanedOnReadAndReported)
{
    // The form goes before the file is written: its destructor stores the settings and would
    // overwrite these.
    form.reset();
    writeSettings("[Ident]\r\nActive=0\r\nUserID=guest\r\nSystem=UNIX : evil\r\n");
    form = std::make_unique<TIdentSettings>(nullptr, IdentSettingsSetup{path, &tray});
    // Only the colon is taken out. The blanks on both sides of it stay, which leaves two between
    // the words.
    EXPECT_EQ(form->SystemEdit->text(), "UNIX  evil");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("The System in ") + path +
                                         QStringLiteral(" held a colon, which would end its field in a reply; it is "
                                                        "used without: \"UNIX  evil\"."));
    // The edit's own text is passed, since the default argument would replace it with UNIX.
    startServing(QStringLiteral("guest"), form->SystemEdit->text());
    LoopbackClient asker;
    ASSERT_TRUE(asker.connectTo(port));
    ASSERT_TRUE(asker.send("1, 2\r\n"));
    asker.awaitEnd();
    EXPECT_EQ(asker.received(), "1, 2 : USERID : UNIX  evil : guest\r\n");

    // Typed or pasted, the colon never gets in.
    form->SystemEdit->clear();
    // Typed key by key, so the edit judges each character: the colon is dropped and the letters
    // around it go in.
    QTest::keyClicks(form->SystemEdit, QStringLiteral("UN:IX"));
    EXPECT_EQ(form->SystemEdit->text(), "UNIX");
}

// The mean brightness of a picture's pixels, weighted by their cover.
double brightness(const QImage& image)
{
    double sum = 0;
    double cover = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Weighting by alpha keeps transparent pixels out of the mean. An opaque white pixel
            // and a half-covered black one give 1 / 1.5, about 0.67.
            sum += pixel.valueF() * pixel.alphaF();
            cover += pixel.alphaF();
        }
    // A picture without any cover, or without pixels, counts as dark instead of dividing by zero.
    return cover > 0 ? sum / cover : 0;
}

TEST_F(Responder, TheActiveButtonsLampIsLitWhileServingAndDarkWhileNotAtEveryScale)
{
    EXPECT_EQ(form->ActiveBtn->icon().cacheKey(), form->darkPicture().cacheKey());
    startServing();
    EXPECT_EQ(form->ActiveBtn->icon().cacheKey(), form->litPicture().cacheKey());
    form->ActiveBtn->click();
    EXPECT_EQ(form->ActiveBtn->icon().cacheKey(), form->darkPicture().cacheKey());

    // Drawn for each scale, not blown up, and the lit one clearly the brighter at each.
    for (const qreal scale : {1.0, 1.5, 2.0, 3.0}) {
        const QImage lit = form->litPicture().pixmap(QSize(16, 16), scale).toImage();
        const QImage dark = form->darkPicture().pixmap(QSize(16, 16), scale).toImage();
        // The second argument of pixmap() is the device pixel ratio, so 16 at 1.5 has to be 24
        // pixels wide. A smaller picture would come back smaller.
        EXPECT_EQ(lit.width(), qRound(16 * scale)) << scale;
        // Brightness runs from 0 to 1, so 0.3 asks for a difference that is plain to the eye.
        EXPECT_GT(brightness(lit), brightness(dark) + 0.3) << scale;
    }
}

TEST_F(Responder, ReleaseStopsListeningButAnswersTheAcceptedConnection)
{
    startServing();
    LoopbackClient accepted;
    ASSERT_TRUE(accepted.connectTo(port));
    // connect() succeeds once the kernel has queued the connection. Without this wait the release
    // could close the listening socket with the connection still in its queue, and it would be
    // lost.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Responder->servedConnections() == 1u; }, 2000));

    form->ActiveBtn->click();
    EXPECT_FALSE(form->ActiveBtn->isChecked());
    EXPECT_LT(form->Sockets1->FListenSocket, 0);
    EXPECT_EQ(form->TaskIcon1->Hint, "Ident Server not active");
    LoopbackClient late;
    EXPECT_FALSE(late.connectTo(port)) << "still listening after the release";

    // Sent after the release, so the answer shows that an accepted connection does not depend on
    // the listening socket.
    ASSERT_TRUE(accepted.send("5, 6\r\n"));
    EXPECT_EQ(accepted.awaitEnd(), LoopbackClient::End::Closed);
    EXPECT_EQ(accepted.received(), "5, 6 : USERID : UNIX : guest\r\n");
    EXPECT_TRUE(boxes.boxes().empty());
}

struct Texts
{
    const char* user;
    const char* system;
};
// gtest finds this by argument-dependent lookup and names a failing row with it; otherwise it
// would print the struct's bytes.
void PrintTo(const Texts& t, std::ostream* os)
{
    *os << "user '" << t.user << "' system '" << t.system << "'";
}

// Takes SetUp from Responder, so each row of the table starts with a new window.
class Refusal : public Responder, public ::testing::WithParamInterface<Texts>
{
};

TEST_P(Refusal, EmptyUserIdOrSystemIsRefusedWithTheDialog)
{
    form->UserIDEdit->setText(QString::fromUtf8(GetParam().user));
    form->SystemEdit->setText(QString::fromUtf8(GetParam().system));
    // With a free port nothing but the texts can stop the start, so a missing refusal would show
    // as a listening socket.
    form->Sockets1->Port = "0";
    form->ActiveBtn->click();
    EXPECT_FALSE(form->ActiveBtn->isChecked());
    EXPECT_LT(form->Sockets1->FListenSocket, 0);
    EXPECT_EQ(form->TaskIcon1->Hint, "Ident Server not active");
    // One box, also for the row in which both texts are empty.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Information");
    EXPECT_EQ(boxes.boxes()[0].text, "Enter a User-ID and System first");
    EXPECT_EQ(boxes.boxes()[0].icon, BoxIcon::Information);
    EXPECT_FALSE(boxes.boxes()[0].withCancel);
}

INSTANTIATE_TEST_SUITE_P(Table, Refusal, ::testing::Values(Texts{"", "UNIX"}, Texts{"guest", ""}, Texts{"", ""}));

TEST_F(Responder, PortInUseShowsTheErrorReleasesAndStopsAndASecondPressCanSucceed)
{
    form->UserIDEdit->setText(QStringLiteral("guest"));
    BusyPort holder;
    form->Sockets1->Port = std::to_string(holder.port());
    form->ActiveBtn->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Error");
    // The component's text, then what to do: this test holds the port, so /proc names it.
    QFile comm(QStringLiteral("/proc/self/comm"));
    // The kernel keeps the process name here, cut to 15 characters and ended by a newline, which
    // is trimmed for the comparison.
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    EXPECT_EQ(boxes.boxes()[0].text.toStdString(),
              "Address already in use\nAnother program, " + comm.readAll().trimmed().toStdString() + ", holds port " +
                  std::to_string(holder.port()) + "; stop it, then press Active again");
    EXPECT_EQ(boxes.boxes()[0].icon, BoxIcon::Error);
    EXPECT_FALSE(form->ActiveBtn->isChecked());
    EXPECT_LT(form->Sockets1->FListenSocket, 0) << "the failed socket must not stay open";
    EXPECT_EQ(form->TaskIcon1->Hint, "Ident Server not active");

    holder.release();
    // Port still holds the same number, so this press retries exactly what failed.
    form->ActiveBtn->click();
    EXPECT_TRUE(form->ActiveBtn->isChecked());
    EXPECT_GE(form->Sockets1->FListenSocket, 0);
    // Still the one box of the first press: the second raised none.
    EXPECT_EQ(boxes.boxes().size(), 1u);
    port = holder.port();
    LoopbackClient asker;
    ASSERT_TRUE(asker.connectTo(port));
    ASSERT_TRUE(asker.send("1, 2\r\n"));
    asker.awaitEnd();
    EXPECT_EQ(asker.received(), "1, 2 : USERID : UNIX : guest\r\n");
}

TEST_F(Responder, PortThatIsNoNumberShowsTheConversionErrorAndLeavesTheButtonUp)
{
    Application().Title = QStringLiteral("Ident Server");
    // The text is turned into a number when the server starts, so the failure comes with the click
    // and not with this assignment.
    form->Sockets1->Port = "abc";
    form->ActiveBtn->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "'abc' is not a valid integer value.");
    EXPECT_FALSE(form->ActiveBtn->isChecked());
    EXPECT_EQ(form->TaskIcon1->Hint, "Ident Server not active");
}

TEST(ResponderPressure, TheDefaultsWhereTheWindowIsMade)
{
    // The folder and the tray are declared before the form and so outlive it; the form still uses
    // both when it is destroyed.
    const QTemporaryDir settingsDir;
    RecordingTrayShell tray;
    const TIdentSettings form{nullptr,
                              IdentSettingsSetup{settingsDir.filePath(QStringLiteral("ident-server.INI")), &tray, "0"}};
    const IdentResponder& responder = *form.Responder;
    EXPECT_EQ(responder.queryDeadline, 30s);
    EXPECT_EQ(responder.addressShare, 256u);
    EXPECT_GE(responder.connectionLimit, 64u);
    EXPECT_LE(responder.connectionLimit, 8192u);
}

} // namespace
