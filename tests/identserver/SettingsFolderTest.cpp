// The user's configuration folder from the environment as the XDG rules read it, and the program's own path.
#include "identserver/SettingsLocation.h"

#include "identserver/Autostart.h"
#include "tests/support/QStringPrinter.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <optional>

namespace {

// Sets (or, with nothing, unsets) an environment variable for one scope.
class EnvironmentScope
{
public:
    // The initializers save the old state before the body changes the variable.
    EnvironmentScope(const char* name, std::optional<QByteArray> value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Unsetting is kept apart from setting an empty value, since the code under test is checked
    // for both.
    ~EnvironmentScope()
    {
        if (had_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }
    // A copy would put the old value back a second time, possibly after a later change.
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    // The pointer is kept, not the text, so the name must outlive the scope; the tests pass
    // literals.
    const char* name_;
    // Needed beside saved_, because qgetenv returns an empty array for an unset variable as well
    // as for an empty one.
    bool had_;
    QByteArray saved_;
};

// The home folder from the password database, independent of HOME; empty when the account has no
// entry.
QString passwordHome()
{
    const passwd* account = ::getpwuid(::getuid());
    return account != nullptr ? QString::fromLocal8Bit(account->pw_dir) : QString();
}

TEST(SettingsFolder, FollowsTheXdgRulesForHomeAndConfigHome)
{
    const QString home = passwordHome();
    ASSERT_FALSE(home.isEmpty());
    const struct
    {
        const char* name;
        std::optional<QByteArray> home;
        std::optional<QByteArray> configHome;
        QString folder;
    } cases[] = {
        {"both set", "/home/visitor", "/srv/config", QStringLiteral("/srv/config/ident-server")},
        {"no config home", "/home/visitor", std::nullopt, QStringLiteral("/home/visitor/.config/ident-server")},
        {"empty config home", "/home/visitor", "", QStringLiteral("/home/visitor/.config/ident-server")},
        {"relative config home", "/home/visitor", "config", QStringLiteral("/home/visitor/.config/ident-server")},
        {"HOME unset", std::nullopt, std::nullopt, home + QStringLiteral("/.config/ident-server")},
        {"HOME empty", "", "relative", home + QStringLiteral("/.config/ident-server")},
    };
    for (const auto& c : cases) {
        const EnvironmentScope homeScope("HOME", c.home);
        const EnvironmentScope configScope("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(userConfigFolder(QStringLiteral("ident-server")), c.folder) << c.name;
        EXPECT_EQ(QFileInfo(TAutostart::entryFile()).absolutePath(),
                  QFileInfo(c.folder).absolutePath() + QStringLiteral("/autostart"))
            << c.name;
    }
}

TEST(SettingsFolder, TheProgramPathIsTheRunningFile)
{
    EXPECT_EQ(programFileName(), QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    EXPECT_EQ(programFileName(), QCoreApplication::applicationFilePath());
}

} // namespace
