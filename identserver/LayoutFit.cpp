// LayoutFit: the stored heights of the buttons and edits, grown to their style's minimum; the rest moves with them.
#include "identserver/LayoutFit.h"

#include "platform/forms/FormLook.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>

namespace {

// The stored heights of the buttons and the edits.
constexpr int storedButtonHeight = 25;
constexpr int storedEditHeight = 21;

} // namespace

QFont storedLabelFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    // Arial's own hint, not the form's sans-serif one: with it the font configuration would put
    // its wider sans-serif face in Arial's place rather than a face of Arial's widths.
    font.setStyleHint(QFont::AnyStyle);
    return font;
}

void fitToTheStyle(const FittedControls& controls)
{
    // The stored sizes where the style and fonts fit in them (the default style, at any scale);
    // taller where a style's frames or padding need more, the rows below moving down by as much.
    const int buttonGrowth = std::max({storedButtonHeight, controls.activeBtn.minimumSizeHint().height(),
                                       controls.aboutBtn.minimumSizeHint().height()}) -
                             storedButtonHeight;
    const int editGrowth = std::max({storedEditHeight, controls.userIdEdit.minimumSizeHint().height(),
                                     controls.systemEdit.minimumSizeHint().height()}) -
                           storedEditHeight;
    if (buttonGrowth == 0 && editGrowth == 0)
        return;
    for (QAbstractButton* button : {&controls.activeBtn, &controls.aboutBtn})
        button->resize(button->width(), storedButtonHeight + buttonGrowth);
    const int editHeight = storedEditHeight + editGrowth;
    controls.userIdEdit.resize(controls.userIdEdit.width(), editHeight);
    controls.systemEdit.move(controls.systemEdit.x(), controls.systemEdit.y() + editGrowth);
    controls.systemEdit.resize(controls.systemEdit.width(), editHeight);
    // Each label stays centred on its edit.
    controls.label1.move(controls.label1.x(), controls.label1.y() + editGrowth / 2);
    controls.label2.move(controls.label2.x(), controls.label2.y() + editGrowth + editGrowth / 2);
    QFrame& panel = controls.editPanel;
    panel.setGeometry(panel.x(), panel.y() + buttonGrowth, panel.width(), panel.height() + 2 * editGrowth);
    QWidget& form = controls.form;
    form.setFixedSize(form.width(), form.height() + buttonGrowth + 2 * editGrowth);
    PlaceAtScreenCentre(form);
}
