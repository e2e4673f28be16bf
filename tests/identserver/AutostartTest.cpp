// The autostart entry as desktops read it: disabled entries, any program path written so that
// desktop-file-validate accepts it and it reads back, and a launcher running a path with "%".
#include "identserver/Autostart.h"
#include "tests/support/FileContent.h"

#include "platform/desktop/DesktopEntry.h"
#include "platform/profile/FileNameBytes.h"
#include "tests/support/QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class Autostart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", saved); }

    static void putEntry(const QByteArray& text)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(TAutostart::entryFile()).absolutePath()));
        ASSERT_TRUE(WriteFile(TAutostart::entryFile(), text));
    }
    // desktop-file-validate's verdict on the entry: empty when valid.
    static QString validationErrors()
    {
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {TAutostart::entryFile()});
        if (!validate.waitForFinished(10000))
            return QStringLiteral("desktop-file-validate did not finish");
        const QString said = QString::fromLocal8Bit(validate.readAllStandardOutput() + validate.readAllStandardError());
        return validate.exitCode() == 0 && !said.contains(QStringLiteral("error")) ? QString() : said;
    }

    QTemporaryDir dir;
    QByteArray saved;
};

TEST_F(Autostart, AnEntryTheDesktopHasDisabledIsNotChecked)
{
    const QString program = QStringLiteral("/usr/bin/ident-server");
    const struct
    {
        const char* name;
        QByteArray text;
        bool enabled;
    } cases[] = {
        {"as written", "[Desktop Entry]\nType=Application\nExec=/usr/bin/ident-server\n", true},
        {"Hidden=true", "[Desktop Entry]\nExec=/usr/bin/ident-server\nHidden=true\n", false},
        {"Hidden = true", "[Desktop Entry]\nHidden = true\nExec=/usr/bin/ident-server\n", false},
        {"Hidden=false", "[Desktop Entry]\nExec=/usr/bin/ident-server\nHidden=false\n", true},
        {"GNOME disabled", "[Desktop Entry]\nExec=/usr/bin/ident-server\nX-GNOME-Autostart-enabled=false\n", false},
        {"GNOME enabled", "[Desktop Entry]\nExec=/usr/bin/ident-server\nX-GNOME-Autostart-enabled=true\n", true},
        {"Hidden in another group", "[Desktop Entry]\nExec=/usr/bin/ident-server\n[Desktop Action x]\nHidden=true\n",
         true},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/ident-server2\n", false},
        {"no Exec", "[Desktop Entry]\nType=Application\n", false},
    };
    for (const auto& c : cases) {
        putEntry(c.text);
        EXPECT_EQ(TAutostart(program).enabled(), c.enabled) << c.name;
    }
    // Enabling again writes an entry that is not disabled.
    TAutostart(program).setEnabled(true);
    EXPECT_TRUE(TAutostart(program).enabled());
}

// Each seed of the entry's fuzz target (and every input it ever failed on) as a program path:
// written as a valid entry that starts that very program, or refused with a message.
TEST_F(Autostart, AnyProgramPathIsWrittenAsAValidEntryOfThatProgramOrRefused)
{
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils, scripts/packages/e2e.txt)";
    const QDir corpus(QStringLiteral(AUTOSTART_CORPUS));
    const QStringList seeds = corpus.entryList(QDir::Files);
    ASSERT_FALSE(seeds.isEmpty());
    for (const QString& seed : seeds) {
        QFile file(corpus.filePath(seed));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString program = u'/' + FileNameText(file.readAll()); // as the fuzz target makes it
        const TAutostart autostart(program);
        QFile::remove(TAutostart::entryFile());
        if (!ExecValueFor(program)) {
            EXPECT_THROW(autostart.setEnabled(true), std::runtime_error) << seed.toStdString();
            EXPECT_FALSE(QFile::exists(TAutostart::entryFile())) << seed.toStdString();
            continue;
        }
        autostart.setEnabled(true);
        EXPECT_TRUE(autostart.enabled()) << seed.toStdString();
        EXPECT_EQ(validationErrors(), QString()) << seed.toStdString();
    }
    // The two found by fuzzing the old reader: a path ending in a no-break space reads back; a form feed is refused.
    EXPECT_TRUE(ExecValueFor(QStringLiteral("/opt/tools\u00a0")).has_value());
    EXPECT_FALSE(ExecValueFor(QStringLiteral("/opt/tools\f")).has_value());
}

// gio launch looks the first argument up before it turns "%%" into "%": the entry goes through env.
TEST_F(Autostart, ALauncherRunsAProgramWhosePathHoldsAPercentSign)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        GTEST_SKIP() << "gio is not installed (libglib2.0-bin, scripts/packages/test.txt)";
    const QString folder = dir.filePath(QStringLiteral("100% sure"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/ident-server");
    const QString ran = dir.filePath(QStringLiteral("ran"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"$0\" > '" + QFile::encodeName(ran) + "'\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    TAutostart(program).setEnabled(true);

    QProcess gio;
    gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), TAutostart::entryFile()});
    ASSERT_TRUE(gio.waitForFinished(10000));
    EXPECT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().constData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile(ran).size() > 0; }, 10000));
    QFile said(ran);
    ASSERT_TRUE(said.open(QIODevice::ReadOnly));
    EXPECT_EQ(said.readAll().trimmed(), QFile::encodeName(program));
}

} // namespace
