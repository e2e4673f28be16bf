// A main window under dark themes (Adwaita-Dark, Fusion with a dark palette): text, panels and
// pictures follow the palette, edits show their text whole, and nothing overlaps. Each window's
// picture is saved to $IDENT_SCREENSHOTS (when set) as <theme>-<window>.png.
#pragma once

#include "platform/forms/Application.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace darktheme {

// Fusion's own dark palette, as a desktop's dark colour scheme gives it.
inline QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x24, 0x24, 0x24);
    const QColor text(0xee, 0xee, 0xee);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return palette;
}

struct Theme
{
    const char* name;
    const char* style;
    bool ownPalette; // Fusion is given the dark palette; Adwaita-Dark brings its own
};

inline void PrintTo(const Theme& theme, std::ostream* os)
{
    *os << theme.name;
}

inline const Theme themes[] = {
    {"Adwaita-Dark", "Adwaita-Dark", false},
    {"Fusion-dark", "Fusion", true},
};

// Lightness (0 to 255) of the colours of a region of a window's picture, averaged.
inline int meanLightness(const QImage& image, const QRect& region)
{
    qint64 sum = 0;
    qint64 count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            sum += image.pixelColor(x, y).lightness();
            ++count;
        }
    }
    return count == 0 ? 0 : static_cast<int>(sum / count);
}

// The lightest pixel of a region.
inline int maxLightness(const QImage& image, const QRect& region)
{
    int lightest = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x)
            lightest = std::max(lightest, image.pixelColor(x, y).lightness());
    }
    return lightest;
}

// A theme's name as a test's name.
inline std::string themeName(const ::testing::TestParamInfo<Theme>& param)
{
    return std::string(param.param.name) == "Adwaita-Dark" ? "AdwaitaDark" : "FusionDark";
}

} // namespace darktheme

class DarkTheme : public ::testing::TestWithParam<darktheme::Theme>
{
protected:
    void SetUp() override
    {
        const darktheme::Theme& theme = GetParam();
        QStyle* style = QStyleFactory::create(QString::fromLatin1(theme.style));
        if (style == nullptr)
            GTEST_SKIP() << "style " << theme.style << " not installed (Debian package adwaita-qt6)";
        QApplication::setStyle(style);
        QApplication::setPalette(theme.ownPalette ? darktheme::darkPalette() : style->standardPalette());
        ASSERT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100) << "not a dark theme";
    }
    void TearDown() override
    {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    // Shows `form`, checks what every theme must give it, and saves its picture.
    void check(QWidget& form, const char* window)
    {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        const QImage picture = form.grab().toImage();
        save(picture, window);
        const qreal scale = picture.devicePixelRatio();
        const auto onPicture = [&](const QWidget& control) {
            const QRect area(control.mapTo(&form, QPoint(0, 0)), control.size());
            return QRect((area.topLeft() * scale), (area.size() * scale)).intersected(picture.rect());
        };
        const int window_ = form.palette().color(QPalette::Window).lightness();
        // Labels: their text in the palette's light text colour, on the dark panel.
        for (const QLabel* label : form.findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisible())
                continue;
            const QRect area = onPicture(*label);
            EXPECT_GT(darktheme::maxLightness(picture, area), window_ + 100)
                << window << ": label " << label->text().toStdString();
            EXPECT_LT(darktheme::meanLightness(picture, area), 128)
                << window << ": label " << label->text().toStdString();
        }
        // Edits: as tall as the style needs to show their text whole.
        for (const QLineEdit* edit : form.findChildren<QLineEdit*>()) {
            EXPECT_GE(edit->height(), edit->minimumSizeHint().height())
                << window << ": " << edit->objectName().toStdString();
        }
        // Pictures: drawn for a dark panel, not a light one.
        for (const QLabel* label : form.findChildren<QLabel*>()) {
            if (label->pixmap().isNull() || !label->isVisible())
                continue;
            EXPECT_LT(darktheme::meanLightness(picture, onPicture(*label)), 128)
                << window << ": picture " << label->objectName().toStdString();
        }
        // Every control inside the window, none over another of the same parent.
        for (const QWidget* control : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!control->isVisible() || control->isWindow())
                continue;
            EXPECT_TRUE(form.rect().contains(control->geometry()))
                << window << ": " << control->objectName().toStdString() << " outside the window";
        }
        QList<QWidget*> parents = form.findChildren<QWidget*>();
        parents.append(&form);
        for (const QWidget* parent : parents) {
            const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            for (qsizetype a = 0; a < children.size(); ++a) {
                for (qsizetype b = a + 1; b < children.size(); ++b) {
                    const QWidget* one = children[a];
                    const QWidget* other = children[b];
                    if (!one->isVisible() || !other->isVisible() || one->isWindow() || other->isWindow() ||
                        one->objectName().isEmpty() || other->objectName().isEmpty())
                        continue;
                    EXPECT_FALSE(one->geometry().intersects(other->geometry()))
                        << window << ": " << one->objectName().toStdString() << " over "
                        << other->objectName().toStdString();
                }
            }
        }
    }

    void save(const QImage& picture, const char* window) const
    {
        const QString folder = qEnvironmentVariable("IDENT_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        const QString file = QDir(folder).filePath(
            QStringLiteral("%1-%2.png").arg(QLatin1String(GetParam().name), QLatin1String(window)));
        EXPECT_TRUE(picture.save(file)) << file.toStdString();
    }
};
