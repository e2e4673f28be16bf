// Form services that every window of the programs shares: the dialog font, screen centring, button pictures, Escape,
// edit heights.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

class QAbstractButton;
class QLineEdit;
class QWidget;

// The dialog font of the stored layouts, "MS Sans Serif" 8 points: 11 pixels high.
QFont DialogFont();

// Moves the form so that its centre is at the centre of the primary screen's free area.
void PlaceAtScreenCentre(QWidget& form);

// A button picture of two images: `normal`, and `disabled` for a disabled button.
QIcon ButtonPicture(const QString& normal, const QString& disabled);

// Makes `cancel` the form's Cancel button: the Escape key clicks it while it is enabled.
void EscapeClicks(QWidget& form, QAbstractButton& cancel);

// How much taller than its stored `height` `edit` must be to show its font's text whole under
// the current style (a style with a deep frame, a larger font); 0 where the stored height does.
int EditGrowth(const QLineEdit& edit, int height);
