// LayoutFit: the ident server's stored layout grown where a style, a font or a scale needs more room than it gives.
#pragma once

#include <QFont>

class QAbstractButton;
class QFrame;
class QLabel;
class QLineEdit;
class QWidget;

// The window's controls whose sizes follow the style.
struct FittedControls
{
    QWidget& form;
    QAbstractButton& activeBtn;
    QAbstractButton& aboutBtn;
    QFrame& editPanel;
    QLabel& label1;
    QLabel& label2;
    QLineEdit& userIdEdit;
    QLineEdit& systemEdit;
};

// The labels' font: "Arial", 10 points (13 pixels).
QFont storedLabelFont();

// Grows the buttons and the edits to what their style and font need, where the stored heights are too small; the
// rows below, the panel and the window grow by as much, and the labels stay centred on their edits. Under the
// default style the stored layout stays exactly as it is, at any scale.
void fitToTheStyle(const FittedControls& controls);
