// LineEditTextArea: the room a line edit gives its text, to check that a text fits unscrolled.
#pragma once

#include <QSize>

class QLineEdit;

// The width and height QLineEdit draws its text in: its contents less the text margins, and
// less the two pixels it keeps on each side of the text and the cursor's one at its end.
QSize LineEditTextArea(const QLineEdit& edit);
