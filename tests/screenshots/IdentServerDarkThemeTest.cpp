// The ident server's window under dark themes.
#include "identserver/IdentServer.h"
#include "tests/screenshots/DarkTheme.h"
#include "tests/support/RecordingTrayShell.h"

#include <QTemporaryDir>

TEST_P(DarkTheme, IdentServerWindow)
{
    Application().Title = QStringLiteral("Ident Server");
    const QTemporaryDir dir;
    RecordingTrayShell tray;
    TIdentSettings form(nullptr, IdentSettingsSetup{dir.filePath(QStringLiteral("ident-server.INI")), &tray, "0"});
    check(form, "ident-server");
}

INSTANTIATE_TEST_SUITE_P(Themes, DarkTheme, ::testing::ValuesIn(darktheme::themes), darktheme::themeName);
