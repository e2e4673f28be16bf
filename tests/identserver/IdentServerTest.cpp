// The ident server's window offscreen: start-up from the settings file, the tray, the write at exit, the About box.
#include "identserver/IdentServer.h"
#include "identserver/TrayTipKeeper.h"

#include "identserver/About.h"
#include "platform/forms/Application.h"
#include "platform/forms/ApplicationWindow.h"
#include "sockets/Sockets.h"
#include "taskicon/TaskIcon.h"
#include "tests/identserver/ServerFormFixture.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/FileContent.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/RecordingTrayShell.h"
#include "tests/support/UnprivilegedScope.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

// Exercises the ident server's window from start to exit without a visible desktop. A test usually
// writes a settings file, calls start() to make the form from it, acts on the window or the
// recorded tray, and destroys the form, which writes the settings back. That order matters: the
// file has to be there before start(), and what is stored can be read only after form.reset().
// Application() and the style, palette and icon theme are shared by the whole process, so tests
// that change the look put it back.
class ServerWindow : public ServerFormFixture
{
protected:
    // Delivers a mouse message to the form's icon, id 0. The default, a release of the left
    // button, is the one that brings the window back.
    void clickTray(LPARAM mouse = WM_LBUTTONUP) const { ASSERT_TRUE(tray.click(form->TaskIcon1->Handle(), 0, mouse)); }
};

TEST_F(ServerWindow, FirstStartWithoutAFileShowsTheDefaultsAndWritesFourLinesAtExit)
{
    start();
    EXPECT_TRUE(Application().ShowMainForm);
    EXPECT_FALSE(form->ActiveBtn->isChecked());
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(form->UserIDEdit->text(), QString::fromLocal8Bit(account->pw_name));
    EXPECT_EQ(form->SystemEdit->text(), QStringLiteral("UNIX"));
    EXPECT_LT(form->Sockets1->FListenSocket, 0);
    EXPECT_EQ(form->Sockets1->Port, "0");
    // An inactive start leaves the tray alone altogether, refused attempts included.
    EXPECT_TRUE(tray.calls().empty());
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(form->TaskIcon1->Hint, QStringLiteral("Ident Server not active"));

    form->show(); // as the message loop does when the flag is set
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The distance is the sum of the horizontal and vertical offsets; 10 pixels leave room for
    // rounding and the frame.
    EXPECT_LE((form->frameGeometry().center() - centre).manhattanLength(), 10);

    // Taken now, since the next line destroys the edit. The file holds the name in the local 8-bit
    // encoding.
    const QByteArray user = form->UserIDEdit->text().toLocal8Bit();
    form.reset();
    EXPECT_EQ(settings(), "[Ident]\r\nActive=0\r\nUserID=" + user + "\r\nSystem=UNIX\r\n");
    EXPECT_TRUE(boxes.boxes().empty());
}

// A user-name source that answers as GetUserNameA would with `name`, or fails when there is none.
std::function<bool(char*, DWORD*)> userNameSource(std::optional<std::string> name)
{
    // The name is captured by value, so the source stays usable after this function has returned.
    return [name](char* buffer, DWORD* size) {
        if (!name)
            return false;
        // The closing NUL counts too: "guest" needs 6.
        const auto needed = static_cast<DWORD>(name->size() + 1);
        // Too small a buffer is left untouched; the size needed is reported through `size` and the
        // call fails.
        if (needed > *size) {
            *size = needed;
            return false;
        }
        // Copies the NUL along, as needed includes it.
        std::memcpy(buffer, name->c_str(), needed);
        *size = needed;
        return true;
    };
}

TEST_F(ServerWindow, UserIdDefaultsToTheUserNameOfUpTo49CharactersElseUser)
{
    // 49 characters and the NUL need 50 bytes and still fit; the case with 50 characters needs 51
    // and falls back to "user". The two cases stand on either side of the limit.
    const std::string longest(49, 'n');
    const struct
    {
        const char* what;
        std::optional<std::string> name;
        QString expected;
    } cases[] = {
        {"name", "guest", QStringLiteral("guest")},
        {"49 characters", longest, QString::fromLatin1(longest.c_str())},
        {"50 characters do not fit", std::string(50, 'n'), QStringLiteral("user")},
        {"no name to be had", std::nullopt, QStringLiteral("user")},
    };
    for (const auto& c : cases) {
        form = std::make_unique<TIdentSettings>(nullptr,
                                                IdentSettingsSetup{path, &tray, "0", nullptr, userNameSource(c.name)});
        EXPECT_EQ(form->UserIDEdit->text(), c.expected) << c.what;
        // Destroying the form writes the settings, so it comes before the removal. The other way
        // round the file would be back, and the next case would read the stored name instead of
        // asking its source.
        form.reset();
        QFile::remove(path); // the next form starts without a file again
    }
}

TEST_F(ServerWindow, EachButtonAndLabelHasItsMnemonicAndAltAPressesActiveWithoutTakingTheFocus)
{
    writeSettings("[Ident]\r\nActive=0\r\nUserID=guest\r\nSystem=UNIX\r\n");
    start();
    form->show();
    // focusWidget() is null until a window of the program is active, and the key events below are
    // sent to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isActiveWindow(); }, 5000));
    EXPECT_EQ(form->AboutBtn->text(), QStringLiteral("A&bout"));
    EXPECT_EQ(form->Label2->text(), QStringLiteral("&System:"));

    // Sent to the widget that has the focus, as a real key press would be; the label's mnemonic
    // then moves the focus to its edit.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->SystemEdit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_U, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->UserIDEdit);

    // Alt+A: serving, and the typing goes on where it was.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
    // A mnemonic clicks a button with a short animation, so its effect comes after keyClick() has
    // returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ActiveBtn->isChecked(); }, 2000));
    EXPECT_GE(form->Sockets1->FListenSocket, 0);
    // Without a focus policy of its own the button can be pressed by its mnemonic while the focus
    // stays in the edit.
    EXPECT_EQ(form->ActiveBtn->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(QApplication::focusWidget(), form->UserIDEdit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->ActiveBtn->isChecked(); }, 2000));
    EXPECT_LT(form->Sockets1->FListenSocket, 0);

    // Alt+B opens the About box (the button's click comes a moment after the key, as a click
    // it shows): closed as soon as it is there.
    bool aboutShown = false;
    // Started before the key is sent, because the modal box runs an event loop of its own and the
    // test's code may not go on until it closes. The timer fires inside that loop.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // Null on the ticks before the box is up; those do nothing, and the next one looks again.
        if (QWidget* const box = QApplication::activeModalWidget()) {
            aboutShown = true;
            box->close();
        }
    });
    closer.start();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_B, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return aboutShown; }, 5000));
}

// A style whose frames need more room than the stored layout gives: 15 pixels more for each
// edit, 9 for each button.
class RoomyStyle : public QProxyStyle
{
public:
    // Built on Fusion, so the test has the same base on every desktop. The proxy takes ownership
    // of the style it is given.
    RoomyStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("fusion"))) {}
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        // The base style answers first and the extra height goes on top, so the font and contents
        // still count.
        QSize needed = QProxyStyle::sizeFromContents(type, option, size, widget);
        if (type == CT_LineEdit)
            needed.rheight() += 15;
        // Both kinds of button get the same extra, which keeps the two in the window equally tall.
        if (type == CT_PushButton || type == CT_ToolButton)
            needed.rheight() += 9;
        return needed;
    }
};

TEST_F(ServerWindow, UnderAStyleThatNeedsMoreRoomTheEditsAndButtonsGrowAndTheRowsMoveDown)
{
    // The name is kept and not the pointer, since setStyle() deletes the style it replaces.
    const QString before = QApplication::style()->name();
    QApplication::setStyle(new RoomyStyle); // the application owns it
    start();
    // Put back before the measuring: the extra height found below can come only from the layout
    // made in start().
    QApplication::setStyle(before);
    const int edit = form->UserIDEdit->height();
    // The stored height of 21 and the style's 15 more, so at least 36.
    EXPECT_GE(edit, 21 + 15);
    EXPECT_GE(edit, form->UserIDEdit->minimumSizeHint().height());
    EXPECT_EQ(form->SystemEdit->height(), edit);
    EXPECT_GT(form->ActiveBtn->height(), 25);
    EXPECT_GE(form->ActiveBtn->height(), form->ActiveBtn->minimumSizeHint().height());
    EXPECT_EQ(form->AboutBtn->height(), form->ActiveBtn->height());
    // Nothing overlaps, the panel holds its rows, the window holds the panel, each label beside its edit.
    EXPECT_GE(form->EditPanel->y(), form->ActiveBtn->geometry().bottom() + 1);
    // QRect::bottom() is the last row inside the rectangle, so one more is the first free row: an
    // edit at 10 with a height of 36 ends at 45, and the next may begin at 46.
    EXPECT_GE(form->SystemEdit->y(), form->UserIDEdit->geometry().bottom() + 1);
    EXPECT_TRUE(form->EditPanel->rect().contains(form->SystemEdit->geometry()));
    EXPECT_TRUE(form->rect().contains(form->EditPanel->geometry()));
    // In the stored layout the window is 110 high and the panel, at 35 with a height of 65, has
    // its bottom row at 99. The window has to grow by as much as the panel moves down.
    EXPECT_EQ(form->height() - form->EditPanel->geometry().bottom(), 110 - 99); // the stored bottom margin
    // Centres are compared, because label and edit differ in height; 3 pixels allow for rounding
    // and for the stored offsets.
    for (const auto& [label, field] : {std::pair{form->Label1, form->UserIDEdit}, {form->Label2, form->SystemEdit}})
        EXPECT_LE(std::abs(label->geometry().center().y() - field->geometry().center().y()), 3);
    // Only the height gives way; the width stays as stored.
    EXPECT_EQ(form->width(), 195);
}

// Run also at other scales and under other styles (tests/identserver/CMakeLists.txt): whatever
// they are, each edit and button is as tall as its style and font need, and nothing overlaps.
TEST_F(ServerWindow, EditsAndButtonsAreAsTallAsTheirStyleAndFontNeed)
{
    start();
    // The element type is spelled out because the pointers are of different widget classes, from
    // which none could be deduced.
    for (QWidget* control :
         std::initializer_list<QWidget*>{form->UserIDEdit, form->SystemEdit, form->ActiveBtn, form->AboutBtn})
        EXPECT_GE(control->height(), control->minimumSizeHint().height()) << control->objectName().toStdString();
    EXPECT_GE(form->SystemEdit->y(), form->UserIDEdit->geometry().bottom() + 1);
    EXPECT_GE(form->EditPanel->y(), form->ActiveBtn->geometry().bottom() + 1);
    EXPECT_TRUE(form->EditPanel->rect().contains(form->SystemEdit->geometry()));
    EXPECT_TRUE(form->rect().contains(form->EditPanel->geometry()));
    // "guest" fits with its descenders: the text's line is inside the edit's text area.
    const QRect text = form->UserIDEdit->contentsRect();
    // The font's height is its ascent plus its descent, so an area at least that high cuts off
    // neither.
    EXPECT_GE(text.height(), form->UserIDEdit->fontMetrics().height());
}

TEST_F(ServerWindow, TheLabelsTakeTheTextColourOfTheDesktopsPalette)
{
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    // Set before start(), so the labels are made under the dark palette as on a desktop that has
    // it.
    QApplication::setPalette(dark);
    start();
    for (QLabel* label : {form->Label1, form->Label2}) {
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0xee, 0xee, 0xee))
            << label->text().toStdString();
        // Drawn so: its brightest pixel is the light text on the dark panel.
        const QImage drawn = label->grab().toImage();
        // Smoothed text has many mixed pixels, so a mean would say little. The brightest one tells
        // whether the light colour was drawn at all.
        int brightest = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                brightest = std::max(brightest, qGray(drawn.pixel(x, y)));
        // 0xb0 lies between the panel's 0x30 and the text's 0xee, so neither the background nor
        // dark text reaches it.
        EXPECT_GT(brightest, 0xb0) << label->text().toStdString();
    }
    // The form goes first, so that it does not live through the change of palette.
    form.reset();
    QApplication::setPalette(before);
}

TEST_F(ServerWindow, TheServingTrayPictureIsTheInstalledIconByNameWhenTheDesktopHasIt)
{
    start();
    EXPECT_TRUE(form->Tip->servingPicture().name().isEmpty()) << "not installed: the program's own picture";
    // The second half needs a new form, made after the theme has changed.
    form.reset();

    // The icon as the package installs it, in a hicolor theme of the test's own.
    QTemporaryDir icons;
    ASSERT_TRUE(QDir(icons.path()).mkpath(QStringLiteral("hicolor/48x48/apps")));
    ASSERT_TRUE(WriteFile(icons.filePath(QStringLiteral("hicolor/index.theme")),
                          "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n"));
    // A real picture and not an empty file, since the icon has to yield pixels further down.
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/pictures/ident-server-48.png"),
                            icons.filePath(QStringLiteral("hicolor/48x48/apps/ident-server.png"))));
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    // The test's folder becomes the sole search path, which keeps themes installed on the machine
    // from supplying the icon.
    QIcon::setThemeSearchPaths({icons.path()});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    start();
    EXPECT_EQ(form->Tip->servingPicture().name(), QStringLiteral("ident-server")); // the StatusNotifier IconName
    // The theme has just the size 48, so this also shows that a smaller picture can be had from
    // it.
    EXPECT_FALSE(form->Tip->servingPicture().pixmap(22).isNull());
    // Destroyed while the test's theme still holds; the theme settings are global and go back
    // afterwards.
    form.reset();
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);
}

TEST_F(ServerWindow, StoredLayoutHintsAndTabOrder)
{
    start();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Ident Server"));
    EXPECT_EQ(form->size(), QSize(195, 110));
    // Equal limits are what makes the window's size fixed.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(form->TaskIcon1->Icon().cacheKey(), form->Tip->notServingPicture().cacheKey()); // not serving yet
    // Set in pixels, so the stored layout fits whatever the screen's resolution in dots per inch.
    EXPECT_EQ(form->font().pixelSize(), 11);

    // Geometries are relative to the parent: the edits' positions count from the panel's corner,
    // the other three from the window's.
    const struct
    {
        QWidget* control;
        const char* name;
        QRect geometry;
        const char* hint;
    } controls[] = {
        {form->ActiveBtn, "ActiveBtn", {5, 5, 90, 25}, "When down, the server is active and listening"},
        {form->AboutBtn, "AboutBtn", {100, 5, 90, 25}, "Wanne know who made this tool?"},
        {form->EditPanel, "EditPanel", {5, 35, 185, 65}, ""},
        {form->UserIDEdit, "UserIDEdit", {60, 10, 116, 21}, "Your User ID, defaults to your login name"},
        {form->SystemEdit, "SystemEdit", {60, 35, 116, 21}, "Type of system, for IRC leave this to UNIX"},
    };
    for (const auto& c : controls) {
        EXPECT_EQ(c.control->objectName(), QString::fromLatin1(c.name));
        EXPECT_EQ(c.control->geometry(), c.geometry) << c.name;
        EXPECT_EQ(c.control->toolTip(), QString::fromLatin1(c.hint)) << c.name;
    }
    EXPECT_TRUE(form->toolTip().isEmpty());
    EXPECT_EQ(form->Label1->pos(), QPoint(5, 13));
    EXPECT_EQ(form->Label2->pos(), QPoint(5, 37));
    EXPECT_EQ(form->Label1->text(), QStringLiteral("&User ID:"));
    EXPECT_EQ(form->Label1->font().pixelSize(), 13);
    EXPECT_EQ(form->UserIDEdit->parentWidget(), form->EditPanel);
    EXPECT_FALSE(form->ActiveBtn->icon().isNull());
    const QIcon about = form->AboutBtn->icon();
    // The disabled picture must be told apart from the normal one, so the icon has to draw the two
    // modes differently.
    EXPECT_NE(about.pixmap(16, QIcon::Normal).toImage(), about.pixmap(16, QIcon::Disabled).toImage());

    // The window's first focus is the About button; Tab goes on into the panel.
    form->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isActiveWindow(); }, 5000));
    // The Active button comes first in the window but takes no focus, which leaves About as the
    // first stop.
    EXPECT_EQ(QApplication::focusWidget(), form->AboutBtn);
    // The panel is next in the chain, yet Tab passes over it to the first edit inside, as the next
    // step shows.
    EXPECT_EQ(form->AboutBtn->nextInFocusChain(), form->EditPanel);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->UserIDEdit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->SystemEdit);
}

TEST_F(ServerWindow, ActiveStartListensAtOnceInTheTrayWithNoWindow)
{
    writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
    start();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(form->ActiveBtn->isChecked());
    ASSERT_GE(form->Sockets1->FListenSocket, 0);
    EXPECT_TRUE(inTray());
    EXPECT_EQ(tip(), QStringLiteral("Ident Server [guest UNIX]"));
    // The flag tells the message loop whether to show the form, so a start into the tray has to
    // clear it before the loop runs.
    EXPECT_FALSE(Application().ShowMainForm);
    EXPECT_FALSE(Application().Handle().visible());
    EXPECT_FALSE(form->isVisible());

    const auto port =
        static_cast<std::uint16_t>(std::stoi(form->Sockets1->GetLocalPort(form->Sockets1->FListenSocket)));
    LoopbackClient asker;
    // The client connects without any press of the button: the start from the file alone has
    // opened the port.
    ASSERT_TRUE(asker.connectTo(port));
    ASSERT_TRUE(asker.send("6191, 23\r\n"));
    asker.awaitEnd();
    EXPECT_EQ(asker.received(), "6191, 23 : USERID : UNIX : guest\r\n");

    form.reset(); // still serving at exit: Active stays 1
    // The button was still down when the form went, and the file records that state, so the next
    // start serves again.
    EXPECT_EQ(settings(), QByteArray("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n"));
    EXPECT_TRUE(tray.icons().empty()); // the icon left the tray with the form
}

TEST_F(ServerWindow, ActiveValuesOfTheFile)
{
    // The value is read as a number, hexadecimal included, and anything but zero means active.
    // Text that is no number, or nothing at all, counts as 0.
    const struct
    {
        const char* value;
        bool serving;
    } cases[] = {{"0x1", true}, {"2", true}, {"-1", true}, {"yes", false}, {"0", false}, {"", false}};
    for (const auto& c : cases) {
        // A case that serves clears this flag, and it outlives the form; without setting it again
        // the next inactive case would fail.
        Application().ShowMainForm = true;
        writeSettings(QByteArray("[Ident]\r\nActive=") + c.value + "\r\nUserID=guest\r\nSystem=UNIX\r\n");
        start();
        EXPECT_EQ(form->Sockets1->FListenSocket >= 0, c.serving) << c.value;
        EXPECT_EQ(inTray(), c.serving) << c.value;
        EXPECT_EQ(Application().ShowMainForm, !c.serving) << c.value;
        // The form writes the file as it goes, so it has to be gone before the next round writes
        // its own.
        form.reset();
    }
}

TEST_F(ServerWindow, ActiveWithAnEmptyUserIdRefusesBeforeTheWindowShows)
{
    writeSettings("[Ident]\r\nActive=1\r\nUserID=\r\nSystem=UNIX\r\n");
    // -1 stands for no box at all, which keeps that case apart from a box with no window visible.
    int visibleWindowsDuringTheBox = -1;
    // Installed before start(), because the box comes up while the form is being made.
    boxes.onBox([&](const BoxRecord&) {
        visibleWindowsDuringTheBox = 0;
        for (const QWidget* window : QApplication::topLevelWidgets())
            visibleWindowsDuringTheBox += window->isVisible() ? 1 : 0;
    });
    start();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("Information"));
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Enter a User-ID and System first"));
    EXPECT_EQ(boxes.boxes()[0].icon, BoxIcon::Information);
    EXPECT_EQ(visibleWindowsDuringTheBox, 0);
    EXPECT_FALSE(form->ActiveBtn->isChecked());
    EXPECT_TRUE(form->UserIDEdit->text().isEmpty());
    EXPECT_LT(form->Sockets1->FListenSocket, 0);
    EXPECT_TRUE(Application().ShowMainForm); // the window is shown
    // A refused start does not touch the tray, so no icon appears and goes again.
    EXPECT_TRUE(tray.calls().empty());
    EXPECT_EQ(form->TaskIcon1->Hint, QStringLiteral("Ident Server not active"));
}

TEST_F(ServerWindow, MinimizeGoesToTheTrayAndAClickComesBack)
{
    start();
    form->show();
    // Not the window's default focus, which is the About button, so its return later shows that
    // the focus was remembered.
    form->SystemEdit->setFocus();
    form->showMinimized();
    // The minimizing reaches the form as an event, so the move into the tray is awaited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return inTray(); }, 5000));
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(Application().ShowMainForm);
    EXPECT_EQ(tip(), QStringLiteral("Ident Server not active"));

    // The other mouse actions do nothing.
    clickTray(WM_RBUTTONUP);
    clickTray(WM_LBUTTONDBLCLK);
    // Nothing is expected to happen, so there is no condition to wait for; the pause lets late
    // events be handled before the check.
    QTest::qWait(50);
    EXPECT_FALSE(form->isVisible());

    clickTray();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isVisible(); }, 5000));
    EXPECT_FALSE(form->isMinimized());
    EXPECT_FALSE(inTray());
    EXPECT_TRUE(Application().ShowMainForm);
    // The application's own window was hidden along with the form and has to come back with it.
    EXPECT_TRUE(Application().Handle().visible());
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form->SystemEdit; }, 5000));

    // Minimizing again puts the icon back with the tip that holds then.
    form->UserIDEdit->setText(QStringLiteral("guest"));
    form->ActiveBtn->click();
    ASSERT_GE(form->Sockets1->FListenSocket, 0);
    form->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return inTray(); }, 5000));
    EXPECT_EQ(tip(), QStringLiteral("Ident Server [guest UNIX]"));
    // Two minimizings, two additions; the one return in between removed the icon once.
    EXPECT_EQ(tray.count(NIM_ADD), 2u);
    EXPECT_EQ(tray.count(NIM_DELETE), 1u);
}

TEST_F(ServerWindow, WithoutATrayHostTheWindowStaysMinimizedOnTheTaskbar)
{
    // Has the recording tray turn additions down, as if no tray were running.
    tray.refuse(NIM_ADD);
    start();
    form->show();
    form->showMinimized();
    QTest::qWait(50);
    QCoreApplication::processEvents();
    // Qt counts a minimized window as visible, so the two checks together tell the taskbar from
    // the tray.
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
    EXPECT_TRUE(Application().ShowMainForm);
    EXPECT_TRUE(Application().Handle().visible());
    // Refused additions are counted as well: the form tried once and then stayed on the taskbar.
    EXPECT_EQ(tray.count(NIM_ADD), 1u);
    // Destroyed before the next settings are written, since its own write would replace them.
    form.reset();

    // An active start shows the window minimized instead of hiding it.
    writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
    start();
    EXPECT_GE(form->Sockets1->FListenSocket, 0);
    // Without an icon a hidden window could not be reached, so the flag stays set and the loop
    // shows the form.
    EXPECT_TRUE(Application().ShowMainForm);
    form->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
    EXPECT_EQ(tray.count(NIM_ADD), 2u); // once at the start: the start itself is no minimize
}

TEST_F(ServerWindow, ATrayThatAppearsLateTakesTheWindowLeftMinimizedForWantOfOne)
{
    // Active at login, before the panel: minimized on the taskbar, serving.
    tray.refuse(NIM_ADD);
    writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
    start();
    form->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form->isMinimized());
    // The refused addition leaves the icon disabled, although the server is already listening.
    ASSERT_FALSE(form->TaskIcon1->Enabled());

    // The changes are checked right after this call with no wait, so the form has to act on the
    // news while it is being told.
    tray.trayAppears();
    EXPECT_TRUE(form->TaskIcon1->Enabled());
    EXPECT_TRUE(tray.shows(form->TaskIcon1->Handle(), 0));
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(Application().ShowMainForm);
    EXPECT_FALSE(Application().Handle().visible());
    EXPECT_EQ(form->TaskIcon1->Hint, "Ident Server [guest UNIX]");

    // Back from the tray, it stays where the user put it when another tray comes.
    form->TaskIcon1Click(form->TaskIcon1);
    ASSERT_TRUE(form->isVisible());
    // The window is open now and not minimized for want of a tray, so another tray must not take
    // it away.
    tray.trayAppears();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TaskIcon1->Enabled());
}

TEST_F(ServerWindow, UnwritableFolderAtExitShowsTheFailureAndKeepsTheFile)
{
    const QByteArray before("[Ident]\r\nActive=0\r\nUserID=guest\r\nSystem=UNIX\r\n");
    writeSettings(before);
    start();
    // Differs from the stored name, so a write that got through after all would show in the file.
    form->UserIDEdit->setText(QStringLiteral("changed"));
    // Without write permission on the folder no file can be created or replaced in it. The
    // permission is given back afterwards, so that the temporary folder can be removed.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    {
        // Root is not bound by permission bits, so the privileges are dropped while the form
        // writes; the assertion then makes sure that the bits do apply.
        UnprivilegedScope scope;
        ASSERT_TRUE(scope.permissionsApply());
        form.reset();
    }
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    ASSERT_EQ(boxes.boxes().size(), 1u); // the first failed write ends the writing
    EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("Ident Server"));
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Unable to write to ") + path + u'.');
    EXPECT_EQ(boxes.boxes()[0].icon, BoxIcon::Error);
    EXPECT_FALSE(boxes.boxes()[0].withCancel);
    EXPECT_EQ(settings(), before);
}

TEST_F(ServerWindow, AboutBoxShowsModallyAndIsFreedWhenClosed)
{
    start();
    form->show();
    // The flags start with the value that fails, closeButton being true for that reason, so a
    // check that was not reached cannot pass by accident.
    struct Seen
    {
        bool found = false;
        QString caption;
        QSize size;
        QString version;
        QString notice;
        bool picture = false;
        bool closeButton = true;
        bool readOnlyContact = false;
    } seen;
    // Queued before the click, because the box blocks it; the lambda runs in the box's own event
    // loop. With the form as context it is dropped should the form go first.
    QTimer::singleShot(0, form.get(), [&seen] {
        auto* about = dynamic_cast<identserver::TAboutForm*>(QApplication::activeModalWidget());
        if (about == nullptr)
            return;
        seen.found = true;
        seen.caption = about->windowTitle();
        seen.size = about->size();
        seen.version = about->Label1->text();
        seen.notice = about->Label2->text();
        seen.picture = !about->Image1->pixmap().isNull();
        seen.closeButton = about->windowFlags().testFlag(Qt::WindowCloseButtonHint);
        seen.readOnlyContact = about->Edit1->isReadOnly() && !about->Edit1->text().isEmpty();
        // Ends the modal loop from inside, after everything has been read. The box is freed then,
        // so the later checks use the copies in seen.
        about->BitBtn1->click();
    });
    // Should the box not be found, this ends the modal loop all the same.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    guard.start(5000);
    // Returns once the box has been closed, so seen is filled in by then.
    form->AboutBtn->click();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.caption, QStringLiteral("About"));
    EXPECT_EQ(seen.size, QSize(261, 85));
    EXPECT_EQ(seen.version, QStringLiteral("Ident Server (RFC1413) v96.04.11"));
    EXPECT_EQ(seen.notice, QStringLiteral("Released to the public domain."));
    EXPECT_TRUE(seen.picture);
    EXPECT_FALSE(seen.closeButton);
    EXPECT_TRUE(seen.readOnlyContact);
    // The box would be found here as a child of the form if closing had merely hidden it.
    EXPECT_TRUE(form->findChildren<QDialog*>().isEmpty());
}

TEST_F(ServerWindow, MessageLoopEndsWithTheWindowNotWithABoxClosedInTheTray)
{
    writeSettings("[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n");
    start();
    bool boxClosed = false;
    bool stillRunningAfterTheBox = false;
    bool windowBack = false;
    bool timedOut = false;
    QObject script; // the steps below go with it, should the loop end early
    QTimer windowWatch;
    // Polls for the window instead of waiting in place, since the message loop under test has to
    // keep running.
    QObject::connect(&windowWatch, &QTimer::timeout, &script, [&] {
        if (!form->isVisible())
            return;
        windowBack = true;
        // Stopped before the close, so a later tick cannot close the form again.
        windowWatch.stop();
        form->close();
    });
    QTimer::singleShot(0, &script, [&] {
        // A box of its own (no owner) closes while the program sits in the tray.
        auto* box = new QDialog;
        // The box has no parent to free it, so it deletes itself on closing.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        // The form is hidden at this point, so the box is the last visible window. Qt's default
        // would be to quit when it closes, and the program has to go on in the tray.
        box->close();
        boxClosed = true;
        // Queued behind whatever the close has posted: a quit would come first and end the loop.
        QTimer::singleShot(0, &script, [&] {
            // That this runs shows the loop outlived the box. The form must still be hidden, as
            // nothing has clicked the icon yet.
            stillRunningAfterTheBox = !form->isVisible();
            clickTray();
            windowWatch.start(10);
        });
    });
    // Ends a loop that would otherwise run on for good; timedOut then tells this end from the one
    // by the window.
    QTimer::singleShot(5000, &script, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    // Blocks until the loop ends. The steps queued above run inside it, in turn: box, tray click,
    // window, close.
    Application().Run(*form);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(boxClosed);
    EXPECT_TRUE(stillRunningAfterTheBox);
    EXPECT_TRUE(windowBack);
}

} // namespace
