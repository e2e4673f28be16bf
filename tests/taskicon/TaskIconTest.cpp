// TTaskIcon against a recording tray shell: adds, removals, modifies, the tip and the click events.
#include "taskicon/TaskIcon.h"

#include "tests/support/QStringPrinter.h"
#include "tests/support/RecordingTrayShell.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QPixmap>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Icons built by separate calls have different cache keys, while copies of one icon share its key.
// The tests rely on this to tell by `cacheKey()` which image reached the shell.
QIcon filledIcon(Qt::GlobalColor color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

class TaskIconTest : public ::testing::Test
{
protected:
    RecordingTrayShell shell;
    // Declared after `shell`, so it is destroyed first: its destructor still removes the icon and
    // stops watching through the shell.
    std::unique_ptr<TTaskIcon> icon = std::make_unique<TTaskIcon>(nullptr, shell);

    // Posted callbacks wait in the Qt queue, so handlers run here and not inside `PostMessage` or
    // `click()`. A check of their effects made before this call proves nothing.
    void deliver() { QCoreApplication::sendPostedEvents(icon->Handle()); }
};

TEST_F(TaskIconTest, NewComponentIsHiddenAndMakesNoShellCall)
{
    EXPECT_FALSE(icon->Enabled());
    EXPECT_EQ(icon->TaskIconID(), 0);
    EXPECT_TRUE(icon->Icon().isNull());
    // The setters get the values already held, and none of them may turn that into a shell call.
    icon->SetEnabled(false);
    icon->SetTaskIconID(0);
    icon->SetIcon(icon->Icon());
    EXPECT_TRUE(shell.calls().empty());
}

TEST_F(TaskIconTest, EnablingTwiceAddsOnceWithTheFullRecord)
{
    const QIcon image = filledIcon(Qt::red);
    icon->SetIcon(image);
    icon->SetTaskIconID(7);
    icon->Hint = QStringLiteral("Ident Server not active");
    icon->SetEnabled(true);
    icon->SetEnabled(true);

    // Must stop the test on failure, since `front()` of an empty vector is undefined.
    ASSERT_EQ(shell.calls().size(), 1u);
    const RecordingTrayShell::Call& add = shell.calls().front();
    EXPECT_EQ(add.message, NIM_ADD);
    EXPECT_EQ(add.data.cbSize, 88u);
    EXPECT_EQ(add.data.hWnd, icon->Handle());
    EXPECT_EQ(add.data.uID, 7u);
    EXPECT_EQ(add.data.uFlags, 7u);
    // 1024 is `WM_USER`, the message the callback test posts to `Handle()`.
    EXPECT_EQ(add.data.uCallbackMessage, 1024u);
    EXPECT_EQ(add.data.hIcon.cacheKey(), image.cacheKey());
    EXPECT_EQ(add.data.szTip, QStringLiteral("Ident Server not active"));
    EXPECT_TRUE(icon->Enabled());
    EXPECT_EQ(icon->FIconData.uID, 7u);

    icon->SetEnabled(false);
    icon->SetEnabled(false);
    EXPECT_EQ(shell.count(NIM_DELETE), 1u);
    EXPECT_FALSE(icon->Enabled());
    EXPECT_TRUE(shell.icons().empty());
}

TEST_F(TaskIconTest, RefusedAddStaysHiddenAndIsTriedAgain)
{
    shell.refuse(NIM_ADD);
    icon->SetEnabled(true);
    // `Enabled()` follows the shell's answer and not the request, so a refused add leaves it false
    // and a later `SetEnabled(true)` tries again.
    EXPECT_FALSE(icon->Enabled());
    icon->SetEnabled(false); // still hidden: no removal is tried
    EXPECT_EQ(shell.count(NIM_DELETE), 0u);

    shell.allow(NIM_ADD);
    icon->SetEnabled(true);
    EXPECT_TRUE(icon->Enabled());
    // The shell records refused calls too: one refused add and one accepted make two.
    EXPECT_EQ(shell.count(NIM_ADD), 2u);
}

TEST_F(TaskIconTest, ATrayThatAppearsLaterIsAnnouncedUntilTheComponentGoes)
{
    shell.refuse(NIM_ADD); // no tray yet
    icon->SetEnabled(true);
    ASSERT_FALSE(icon->Enabled());
    int announced = 0;
    // The component announces the tray but the handler does the adding. This works inside the
    // callback because the shell has stopped refusing adds by then.
    icon->OnTrayAvailable = [&](QObject* sender) {
        EXPECT_EQ(sender, icon.get());
        ++announced;
        icon->SetEnabled(true);
    };
    shell.trayAppears();
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(icon->Enabled());
    EXPECT_TRUE(shell.shows(icon->Handle(), 0));

    EXPECT_EQ(shell.watchers(), 1u);
    icon.reset();
    EXPECT_EQ(shell.watchers(), 0u) << "a component gone is told nothing";
    // A callback left behind would now run into the destroyed component.
    shell.trayAppears();
}

TEST_F(TaskIconTest, RefusedRemovalStaysShownAndDestructionRetries)
{
    icon->SetEnabled(true);
    shell.refuse(NIM_DELETE);
    icon->SetEnabled(false);
    EXPECT_TRUE(icon->Enabled());

    shell.allow(NIM_DELETE);
    // Copied while the component exists; afterwards it serves as a key for the lookup.
    const HWND window = icon->Handle();
    icon.reset();
    // The refused removal and the destructor's retry. The destructor tries because the refusal
    // left the component shown.
    EXPECT_EQ(shell.count(NIM_DELETE), 2u);
    EXPECT_FALSE(shell.shows(window, 0));
}

TEST_F(TaskIconTest, IconAndIdentifierModifyOnlyWhileShown)
{
    const QIcon blue = filledIcon(Qt::blue);
    icon->SetIcon(blue);
    icon->SetTaskIconID(3);
    EXPECT_TRUE(shell.calls().empty());

    icon->SetEnabled(true);
    // Values set while hidden are stored and travel with the add.
    EXPECT_EQ(shell.calls().back().data.hIcon.cacheKey(), blue.cacheKey());

    const QIcon green = filledIcon(Qt::green);
    icon->SetIcon(green);
    ASSERT_EQ(shell.count(NIM_MODIFY), 1u);
    EXPECT_EQ(shell.icons().at({icon->Handle(), 3}).hIcon.cacheKey(), green.cacheKey());
    EXPECT_EQ(icon->Icon().cacheKey(), green.cacheKey());
    icon->SetIcon(icon->Icon()); // its own object: nothing
    EXPECT_EQ(shell.count(NIM_MODIFY), 1u);

    // The modify names the new identifier, which the shell does not know; the removal
    // still names the icon as it was added.
    icon->SetTaskIconID(4);
    ASSERT_EQ(shell.count(NIM_MODIFY), 2u);
    // The shell refuses this modify, as it knows identifier 3 and not 4, but still records it.
    EXPECT_EQ(shell.calls().back().data.uID, 4u);
    EXPECT_EQ(icon->FIconData.uID, 3u);
    icon->SetEnabled(false);
    EXPECT_FALSE(icon->Enabled());
    // A removal naming 4 would have been refused, leaving icon 3 in the tray and `Enabled()` true.
    EXPECT_TRUE(shell.icons().empty());
}

TEST_F(TaskIconTest, HintAloneChangesNothingUntilTheNextRecord)
{
    icon->Hint = QStringLiteral("first");
    icon->SetEnabled(true);
    icon->Hint = QStringLiteral("second");
    EXPECT_EQ(shell.calls().size(), 1u);
    EXPECT_EQ(shell.icons().at({icon->Handle(), 0}).szTip, QStringLiteral("first"));

    // The modify builds its record from the current properties, so a new image also carries the
    // waiting hint.
    icon->SetIcon(filledIcon(Qt::red));
    EXPECT_EQ(shell.icons().at({icon->Handle(), 0}).szTip, QStringLiteral("second"));
    EXPECT_EQ(icon->FIconData.szTip, QStringLiteral("first")); // the modify leaves the add's record alone
}

// Up to 63 UTF-16 units pass unchanged; a longer hint keeps at most 60 and gains three dots. So 63
// letters stay whole, while 64 become 60 plus the dots.
TEST(TaskIconTip, LongHintIsCutWithAVisibleEnd)
{
    const QString exact(63, u'a');
    // 76 units: the cut keeps the 14 of the prefix, 40 u, the space and 5 s, which makes 60.
    const QString longer = QStringLiteral("Ident Server [") + QString(40, u'u') + u' ' + QString(20, u's') + u']';
    // The emoji takes two units, at indexes 59 and 60, so a cut at 60 would halve it. The cut
    // moves back to 59, giving 62 with the dots.
    const QString surrogate = QString(59, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
    struct Case
    {
        QString hint;
        QString tip;
    } cases[] = {
        {QString(), QString()},
        {exact, exact},
        {exact + u'b', QString(60, u'a') + QStringLiteral("...")},
        {longer, longer.left(60) + QStringLiteral("...")},
        {surrogate, QString(59, u'a') + QStringLiteral("...")}, // a character is never split
    };
    for (const Case& c : cases) {
        const QString tip = TTaskIcon::tipText(c.hint);
        EXPECT_EQ(tip, c.tip) << c.hint.toStdString();
        EXPECT_LE(tip.size(), 63);
    }
}

TEST_F(TaskIconTest, CallbacksRaiseTheirEventsForOwnIdentifierOnly)
{
    int clicks = 0;
    int doubleClicks = 0;
    // The defaults differ from the values expected below, so a field left unset would fail its
    // check.
    struct RightClick
    {
        QObject* sender = nullptr;
        Qt::MouseButton button = Qt::NoButton;
        Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        int x = -1;
        int y = -1;
    };
    std::vector<RightClick> rightClicks;
    QObject* clickSender = nullptr;
    icon->OnClick = [&](QObject* sender) {
        ++clicks;
        clickSender = sender;
    };
    icon->OnDblClick = [&](QObject*) { ++doubleClicks; };
    icon->OnRightClick = [&](QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        rightClicks.push_back({sender, button, shift, x, y});
    };
    // The icon is never added in this test: callbacks are matched by message and identifier,
    // whether or not it is shown.
    icon->SetTaskIconID(5);

    // The last value has `WM_LBUTTONUP` (514) in its low word and a bit set above it. It must
    // raise nothing, so the whole `LPARAM` counts and not just its low half.
    for (const LPARAM other : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONUP, LPARAM{514 + 0x10000}})
        PostMessage(icon->Handle(), WM_USER, 5, other);
    for (const LPARAM mouse : {WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONUP})
        PostMessage(icon->Handle(), WM_USER, 6, mouse); // another icon's identifier
    PostMessage(icon->Handle(), WM_USER + 1, 5, WM_LBUTTONUP);
    deliver();
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(doubleClicks, 0);
    EXPECT_TRUE(rightClicks.empty());

    QCursor::setPos(40, 50);
    PostMessage(icon->Handle(), WM_USER, 5, WM_LBUTTONUP);
    PostMessage(icon->Handle(), WM_USER, 5, WM_LBUTTONDBLCLK);
    PostMessage(icon->Handle(), WM_USER, 5, WM_RBUTTONUP);
    deliver();
    // The double-click message does not count as a click, nor the button release as a double
    // click.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(clickSender, icon.get());
    EXPECT_EQ(doubleClicks, 1);
    ASSERT_EQ(rightClicks.size(), 1u);
    EXPECT_EQ(rightClicks[0].sender, icon.get());
    EXPECT_EQ(rightClicks[0].button, Qt::RightButton);
    EXPECT_EQ(rightClicks[0].shift, Qt::NoModifier);
    // Compared with the cursor's actual position and not with 40 and 50, so the check holds even
    // where the platform does not move the cursor.
    EXPECT_EQ(rightClicks[0].x, QCursor::pos().x());
    EXPECT_EQ(rightClicks[0].y, QCursor::pos().y());
}

TEST_F(TaskIconTest, ShellClickReachesTheComponentWithoutHandlers)
{
    icon->SetEnabled(true);
    // `click()` returns false for an icon not in the tray, hence the enabling first.
    ASSERT_TRUE(shell.click(icon->Handle(), 0, WM_LBUTTONUP));
    deliver(); // unassigned events: nothing happens

    int clicks = 0;
    icon->OnClick = [&](QObject*) { ++clicks; };
    ASSERT_TRUE(shell.click(icon->Handle(), 0, WM_LBUTTONUP));
    deliver();
    EXPECT_EQ(clicks, 1);
}

TEST_F(TaskIconTest, PopupMenuGoesToTheTrayWithEveryAddAndAtOnceWhileShown)
{
    QMenu first;
    QMenu second;
    icon->SetPopupMenu(&first);
    EXPECT_TRUE(shell.calls().empty()); // hidden: nothing to give it to yet
    icon->SetEnabled(true);
    EXPECT_EQ(shell.contextMenu(icon->Handle(), 0), &first);

    icon->SetPopupMenu(&second);
    EXPECT_EQ(shell.contextMenu(icon->Handle(), 0), &second);

    // An icon removed and added again has its menu again.
    icon->SetEnabled(false);
    EXPECT_EQ(shell.contextMenu(icon->Handle(), 0), nullptr);
    icon->SetEnabled(true);
    // The shell starts an added icon without a menu, so this passes because the component hands
    // over its stored menu after the add.
    EXPECT_EQ(shell.contextMenu(icon->Handle(), 0), &second);
}

} // namespace
