// HideCaret and ShowCaret: a count per caret, the caret of the focused text widget, gone with the focus.
#include "platform/desktop/Caret.h"
#include "platform/messages/MessageWindow.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class CaretTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(text);
        layout->addWidget(line);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        text->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), text);
        shownWidth = text->cursorWidth();
        ASSERT_GT(shownWidth, 0);
    }

    QWidget window;
    QPlainTextEdit* text = new QPlainTextEdit(&window);
    QLineEdit* line = new QLineEdit(&window);
    int shownWidth = 0;
};

} // namespace

TEST_F(CaretTest, HidingCountsUpAndShowingCountsDown)
{
    EXPECT_FALSE(ShowCaret(nullptr)); // not hidden
    EXPECT_TRUE(HideCaret(nullptr));
    EXPECT_TRUE(HideCaret(nullptr));
    EXPECT_EQ(text->cursorWidth(), 0);
    EXPECT_TRUE(ShowCaret(nullptr));
    EXPECT_EQ(text->cursorWidth(), 0); // still hidden once
    EXPECT_TRUE(ShowCaret(nullptr));
    EXPECT_EQ(text->cursorWidth(), shownWidth);
    EXPECT_FALSE(ShowCaret(nullptr));
    EXPECT_EQ(text->cursorWidth(), shownWidth);
}

TEST_F(CaretTest, TheCaretGoesWithTheFocusButNotWithAPopup)
{
    ASSERT_TRUE(HideCaret(nullptr));
    QFocusEvent popupOut(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(text, &popupOut);
    EXPECT_EQ(text->cursorWidth(), 0); // a pop-up menu takes no caret

    line->setFocus();
    EXPECT_EQ(text->cursorWidth(), shownWidth); // a new caret when the focus comes back
    EXPECT_FALSE(HideCaret(nullptr));           // the line edit's caret is not ours to hide
    text->setFocus();
    EXPECT_FALSE(ShowCaret(nullptr));
}

TEST_F(CaretTest, OnlyTheFocusedWidgetsCaretWithNoWindow)
{
    MessageWindow messages;
    EXPECT_FALSE(HideCaret(&messages));
    EXPECT_FALSE(ShowCaret(&messages));
    EXPECT_EQ(text->cursorWidth(), shownWidth);
    text->clearFocus();
    EXPECT_FALSE(HideCaret(nullptr));
}
