// The ident client's window under dark themes.
#include "identclient/Client.h"
#include "tests/screenshots/DarkTheme.h"

#include <QLineEdit>

TEST_P(DarkTheme, IdentClientWindow)
{
    Application().Title = QStringLiteral("Ident");
    TClientForm form;
    form.Edit1->setText(QStringLiteral("guest.example.org"));
    check(form, "ident-client");
}

INSTANTIATE_TEST_SUITE_P(Themes, DarkTheme, ::testing::ValuesIn(darktheme::themes), darktheme::themeName);
