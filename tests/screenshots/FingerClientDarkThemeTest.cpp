// The finger client's window under dark themes.
#include "fingerclient/Finger.h"
#include "tests/screenshots/DarkTheme.h"

#include <QLineEdit>

TEST_P(DarkTheme, FingerClientWindow)
{
    Application().Title = QStringLiteral("Finger Client");
    TFingerForm form;
    form.QueryEdit->setText(QStringLiteral("guest@example.org"));
    check(form, "finger-client");
}

INSTANTIATE_TEST_SUITE_P(Themes, DarkTheme, ::testing::ValuesIn(darktheme::themes), darktheme::themeName);
