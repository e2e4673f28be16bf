// LineEditTextArea: the room a line edit gives its text.
#include "tests/support/LineEditTextArea.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include <gtest/gtest.h>

namespace {
// Derives the text room of a QLineEdit from its style's contents rectangle, then holds a field's
// text width, font height and placement against it.
constexpr int lineEditSideMargin = 2; // QLineEdit's own, on the left and right of its text
constexpr int cursorWidth = 1;
} // namespace

QSize LineEditTextArea(const QLineEdit& edit)
{
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.contentsRect();
    // A frameless edit must pass 0, or the style would take off a border that is not drawn.
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    const QRect contents =
        edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit).marginsRemoved(edit.textMargins());
    // Contents 100 wide leave 100 - 2 * 2 - 1 = 95 for the text; the height is not reduced
    // further.
    return {contents.width() - 2 * lineEditSideMargin - cursorWidth, contents.height()};
}

void ExpectTextShowsWhole(const QWidget& box, const QLineEdit& field, const QWidget& button)
{
    const QSize area = LineEditTextArea(field);
    EXPECT_LE(field.fontMetrics().horizontalAdvance(field.text()), area.width()) << field.text().toStdString();
    EXPECT_LE(field.fontMetrics().height(), area.height());
    EXPECT_TRUE(box.rect().contains(field.geometry()));
    EXPECT_FALSE(field.geometry().intersects(button.geometry()));
}
