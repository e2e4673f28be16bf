// The ident server's About box: the contact address shows whole in its field, beside the OK button.
#include "identserver/About.h"

#include "tests/support/LineEditTextArea.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

TEST(ServerAboutBox, ContactAddressShowsWholeInItsField)
{
    identserver::TAboutForm about(nullptr);
    ExpectTextShowsWhole(about, *about.Edit1, *about.BitBtn1);
}

} // namespace
