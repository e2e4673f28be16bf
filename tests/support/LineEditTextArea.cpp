// LineEditTextArea: the room a line edit gives its text.
#include "tests/support/LineEditTextArea.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {
constexpr int lineEditSideMargin = 2; // QLineEdit's own, on the left and right of its text
constexpr int cursorWidth = 1;
} // namespace

QSize LineEditTextArea(const QLineEdit& edit)
{
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.contentsRect();
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    const QRect contents =
        edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit).marginsRemoved(edit.textMargins());
    return {contents.width() - 2 * lineEditSideMargin - cursorWidth, contents.height()};
}
