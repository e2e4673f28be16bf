// The forms' shared look and keys: one dialog font, centring, two-image button pictures, Escape for Cancel, edit
// heights.
#include "platform/forms/FormLook.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

#include <algorithm>

namespace {
constexpr int dialogFontPixels = 11;
} // namespace

QFont DialogFont()
{
    // Not installed here: the font configuration puts its sans-serif face in its place.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(dialogFontPixels);
    return font;
}

void PlaceAtScreenCentre(QWidget& form)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form.move(screen->availableGeometry().center() - form.rect().center());
}

QIcon ButtonPicture(const QString& normal, const QString& disabled)
{
    QIcon picture(normal);
    picture.addFile(disabled, QSize(), QIcon::Disabled);
    return picture;
}

void EscapeClicks(QWidget& form, QAbstractButton& cancel)
{
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &form); // owned by the form
    // A disabled button ignores click(), so Escape does nothing while Cancel is disabled.
    QObject::connect(escape, &QShortcut::activated, &cancel, &QAbstractButton::click);
}

int EditGrowth(const QLineEdit& edit, int height)
{
    // The minimum size hint is the height at which the style still shows the text unclipped.
    return std::max(0, edit.minimumSizeHint().height() - height);
}
