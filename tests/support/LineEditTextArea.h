// LineEditTextArea: the room a line edit gives its text, to check that a text fits unscrolled.
#pragma once

#include <QSize>

class QLineEdit;
class QWidget;

// The width and height QLineEdit draws its text in: its contents less the text margins, and
// less the two pixels it keeps on each side of the text and the cursor's one at its end.
QSize LineEditTextArea(const QLineEdit& edit);

// Expects the field's whole text to show unscrolled, the field inside its box and clear of the button.
void ExpectTextShowsWhole(const QWidget& box, const QLineEdit& field, const QWidget& button);
