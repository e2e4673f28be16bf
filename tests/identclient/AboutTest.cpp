// The ident client's About box: the contact address shows whole in its field, beside the OK button.
#include "identclient/About.h"

#include "tests/support/LineEditTextArea.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

TEST(ClientAboutBox, ContactAddressShowsWholeInItsField)
{
    identclient::TAboutForm about(nullptr);
    const QLineEdit& field = *about.Edit1;
    const QSize area = LineEditTextArea(field);
    EXPECT_LE(field.fontMetrics().horizontalAdvance(field.text()), area.width()) << field.text().toStdString();
    EXPECT_LE(field.fontMetrics().height(), area.height());
    EXPECT_TRUE(about.rect().contains(field.geometry()));
    EXPECT_FALSE(field.geometry().intersects(about.BitBtn1->geometry()));
}

} // namespace
