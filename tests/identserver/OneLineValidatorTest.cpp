// The fields' validator on a real edit: what is typed, pasted or set keeps no line break, and the System no colon.
#include "identserver/OneLineValidator.h"

#include "tests/support/QStringPrinter.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives a real QLineEdit by key clicks, by paste and by setText, and reads back the text and
// cursor its OneLineValidator leaves. The validator removes the unwanted characters and keeps the
// rest of the input instead of rejecting it whole.
TEST(OneLineValidator, TheSystemsColonIsRefusedAsTypedPastedOrSetAndTheCursorStaysAmongTheRest)
{
    QLineEdit edit;
    edit.setValidator(new OneLineValidator(&edit, QStringLiteral(":")));
    QTest::keyClicks(&edit, QStringLiteral("UN:IX"));
    EXPECT_EQ(edit.text(), QStringLiteral("UNIX"));
    EXPECT_EQ(edit.cursorPosition(), 4);

    QApplication::clipboard()->setText(QStringLiteral("UNIX : evil\r\n"));
    edit.selectAll();
    edit.paste();
    // Two spaces remain, as only the colon and the line break between and after them are taken
    // out.
    EXPECT_EQ(edit.text(), QStringLiteral("UNIX  evil"));

    edit.setText(QStringLiteral("a:b"));
    edit.setCursorPosition(1);
    QApplication::clipboard()->setText(QStringLiteral("::x:"));
    // The text "ab" with the cursor at 1 becomes "a::x:b" with the cursor at 5; three colons
    // before the cursor go, which leaves it at 2, right after the x.
    edit.paste();
    EXPECT_EQ(edit.text(), QStringLiteral("axb"));
    EXPECT_EQ(edit.cursorPosition(), 2);
}

TEST(OneLineValidator, TheUserIdKeepsItsColonsButNoLineBreak)
{
    QLineEdit edit;
    edit.setValidator(new OneLineValidator(&edit));
    // The NUL is appended as a QChar and must vanish like the carriage return and line feed.
    edit.setText(QStringLiteral("j:rg\r\nroot") + QChar(u'\0'));
    EXPECT_EQ(edit.text(), QStringLiteral("j:rgroot"));
}

} // namespace
