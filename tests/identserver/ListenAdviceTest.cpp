// The advice under a failed listen: the texts for each failure, and the advised commands run as a user would.
#include "identserver/ListenAdvice.h"
#include "platform/winsock/WinSockErrors.h"
#include "tests/support/QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <utility>

namespace {

// Checks the advice shown under a failed listen in two ways: as exact text for each kind of
// failure, and by running the command inside it. For the latter, advisedCommand cuts the command
// out of the sentence, run executes it, and getcap tells whether the capability was really
// granted. The tests that run commands change file capabilities, so they first ask canGrant and
// skip where it says no. One works on a copy of this test binary in a temporary folder, the other
// on a real package installed inside a private mount namespace.
TEST(ListenAdvice, TextsForEachFailure)
{
    const struct
    {
        const char* what;
        int error;
        QString detail; // the program's path, or the holder's name
        QString expected;
    } cases[] = {
        {"permission, a built copy", WSAEACCES, QStringLiteral("/home/ann/ident/build/bin/ident-server"),
         QStringLiteral("Port 113 needs a capability; grant it with: sudo setcap cap_net_bind_service=+ep "
                        "/home/ann/ident/build/bin/ident-server")},
        {"permission, a path to quote", WSAEACCES, QStringLiteral("/home/ann/my tools/ann's ident-server"),
         QStringLiteral("Port 113 needs a capability; grant it with: sudo setcap cap_net_bind_service=+ep "
                        "'/home/ann/my tools/ann'\\''s ident-server'")},
        {"permission, the packaged program", WSAEACCES, QStringLiteral("/usr/bin/ident-server"),
         QStringLiteral("Port 113 needs a capability that the installed package sets; set it again with: sudo "
                        "dpkg-reconfigure ident-tools")},
        {"in use by oidentd", WSAEADDRINUSE, QStringLiteral("oidentd"),
         QStringLiteral("Another ident service, oidentd, holds port 113; stop it with: sudo systemctl disable --now "
                        "oidentd.socket oidentd.service")},
        {"in use by a socket of systemd", WSAEADDRINUSE, QStringLiteral("systemd"),
         QStringLiteral("systemd holds port 113 for a service it starts on demand; systemctl list-sockets names it, "
                        "and sudo systemctl disable --now <name>.socket stops it")},
        {"in use by another named program", WSAEADDRINUSE, QStringLiteral("inetd"),
         QStringLiteral("Another program, inetd, holds port 113; stop it, then press Active again")},
        {"in use, holder unseen", WSAEADDRINUSE, QString(),
         QStringLiteral("Another program holds port 113, most likely an ident service such as oidentd; sudo ss "
                        "-ltnp 'sport = :113' shows which")},
    };
    // The error picks the function: WSAEACCES goes to PermissionAdvice with a path, everything
    // else in the table to AddressInUseAdvice with a holder's name. In the quoted case the
    // apostrophe closes the quotes, stands escaped and opens them again, so ann's becomes ann'\''s
    // inside the outer quotes.
    for (const auto& c : cases) {
        const QString advice =
            c.error == WSAEACCES ? PermissionAdvice(113, c.detail) : AddressInUseAdvice(113, c.detail);
        EXPECT_EQ(advice, c.expected) << c.what;
    }
    // Failures a user cannot mend this way add nothing.
    EXPECT_TRUE(listenFailureAdvice(WSAECONNRESET, 113, QStringLiteral("/x")).isEmpty());
    EXPECT_TRUE(listenFailureAdvice(0, 113, QStringLiteral("/x")).isEmpty());
}

// The command at the end of an advice, as root runs it: no sudo needed, nor always installed.
QString advisedCommand(const QString& advice)
{
    // The command follows the first "with: ", six characters long, and runs to the end of the
    // text. "grant it with: sudo setcap X" gives "setcap X"; an advice without that marker, as the
    // one for inetd, gives an empty string.
    const qsizetype at = advice.indexOf(QStringLiteral("with: "));
    if (at < 0)
        return {};
    QString command = advice.mid(at + 6);
    if (command.startsWith(QStringLiteral("sudo ")))
        command.remove(0, 5);
    return command;
}

// Runs `program` with `arguments`; its exit code and what it wrote, or -1 when it did not end in time.
std::pair<int, QString> run(const QString& program, const QStringList& arguments, int milliseconds = 30000)
{
    QProcess process;
    // Error output joins standard output, so the one string returned also holds a tool's
    // complaints for the failure messages.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // This is also false when the program could not be started, so a missing program gives -1 like
    // a timeout does.
    if (!process.waitForFinished(milliseconds)) {
        process.kill();
        // Waits for the killed process to be gone, so that the QProcess is not destroyed while its
        // child still runs.
        process.waitForFinished();
        return {-1, QString::fromLocal8Bit(process.readAll())};
    }
    // An exit code means something only after a normal exit; a crash is reported as -1, so it
    // cannot pass for success.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

bool canGrant()
{
    // The given folders replace the PATH in this search, so setcap is found even where root's PATH
    // lacks the sbin folders.
    return ::geteuid() == 0 &&
           !QStandardPaths::findExecutable(QStringLiteral("setcap"), {"/usr/sbin", "/sbin"}).isEmpty();
}

TEST(ListenAdvice, TheSetcapAdvisedForABuiltCopyGrantsTheCapabilityEvenWhereItsPathNeedsQuoting)
{
    if (!canGrant())
        GTEST_SKIP() << "granting a capability needs root and setcap";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("my tools")));
    // The space and the apostrophe would each break an unquoted path in the shell.
    const QString copy = folder.filePath(QStringLiteral("my tools/ann's ident-server"));
    // Any program file will do, as the capability is set on the file and the copy is never run.
    // Copying keeps the running test binary itself unchanged.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), copy));
    const QString command = advisedCommand(PermissionAdvice(113, copy));
    // Stops here if the text was cut wrongly, before a root shell is handed some other command.
    ASSERT_TRUE(command.startsWith(QStringLiteral("setcap "))) << command.toStdString();
    // Goes through a shell because the quoting is what is tested; starting setcap directly with a
    // list of arguments would bypass it.
    const auto [code, output] = run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    EXPECT_EQ(code, 0) << output.toStdString();
    // No shell here, so the path is passed as it is. getcap writes the set as =ep although the
    // command asked for =+ep.
    const auto [_, capabilities] = run(QStringLiteral("/usr/sbin/getcap"), {copy});
    EXPECT_TRUE(capabilities.contains(QStringLiteral("cap_net_bind_service=ep"))) << capabilities.toStdString();
}

// The package, made from this build, installed in a mount namespace of its own over copies of
// /usr, /var and /etc, so the machine's files and package database never change; there its
// program loses the capability, and the advised command gives it back.
TEST(ListenAdvice, TheCommandAdvisedForThePackagedProgramGivesItsCapabilityBack)
{
    if (!canGrant())
        GTEST_SKIP() << "granting a capability needs root and setcap";
    for (const char* tool : {"cpack", "dpkg", "dpkg-reconfigure", "unshare"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), {"/usr/sbin", "/usr/bin", "/sbin"}).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    if (!IDENT_PACKAGE_BUILD)
        GTEST_SKIP() << "the package is made from a plain build only";
    const QString cpackConfig = QStringLiteral(IDENT_BUILD_DIR "/CPackConfig.cmake");
    if (!QFile::exists(cpackConfig))
        GTEST_SKIP() << "the build has no package configuration";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto [made, cpackOutput] = run(QStringLiteral("cpack"),
                                         {QStringLiteral("--config"), cpackConfig, QStringLiteral("-G"),
                                          QStringLiteral("DEB"), QStringLiteral("-B"), folder.filePath("package")},
                                         60000);
    // Only the last 2000 characters of the output are shown, where a failing tool's error usually
    // stands.
    ASSERT_EQ(made, 0) << cpackOutput.right(2000).toStdString();
    const QStringList debs = QDir(folder.filePath("package")).entryList({QStringLiteral("ident-tools_*.deb")});
    // Exactly one package must match, since debs[0] is installed below.
    ASSERT_EQ(debs.size(), 1);

    const QString command = advisedCommand(PermissionAdvice(113, packagedProgram));
    // An empty command would make sh -c succeed without doing anything, and the failure would show
    // only in the last capability check.
    ASSERT_FALSE(command.isEmpty());
    // Each overlay reads from the real folder and writes to its upper folder under $root. With set
    // -e a failed mount ends the script before dpkg runs, so the install cannot go on over the
    // real folders. The tools' output goes to logs, leaving the two getcap lines as the output of
    // a successful run.
    const QString script = QString::fromUtf8(R"sh(set -e
root=$1 deb=$2 command=$3
for dir in usr var etc; do
    mkdir -p "$root/$dir/upper" "$root/$dir/work"
    mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$root/$dir/upper,workdir=$root/$dir/work" "/$dir"
done
dpkg -i --force-depends "$deb" >"$root/dpkg.log" 2>&1 || { tail -n 5 "$root/dpkg.log"; exit 1; }
setcap -r /usr/bin/ident-server
echo "without: $(getcap /usr/bin/ident-server)"
sh -c "$command" </dev/null >"$root/advised.log" 2>&1 || { cat "$root/advised.log"; exit 1; }
echo "after: $(getcap /usr/bin/ident-server)"
)sh");
    // Private propagation keeps the overlay mounts from spreading to the machine, and they vanish
    // with the namespace. The "sh" after the script fills $0, so the folder, package and command
    // become $1, $2 and $3. As an argument of its own, the command reaches the inner shell with
    // its quotes intact.
    const auto [code, output] =
        run(QStringLiteral("unshare"),
            {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
             QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), folder.filePath("root"),
             folder.filePath("package/" + debs[0]), command},
            90000);
    ASSERT_EQ(code, 0) << output.toStdString();
    // getcap prints nothing for a file without capabilities, so the line ends right after the
    // space. This proves the capability was gone before the advised command ran.
    EXPECT_TRUE(output.contains(QStringLiteral("without: \n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("after: /usr/bin/ident-server cap_net_bind_service=ep")))
        << output.toStdString();
    // Looks from outside the namespace, at the real /usr/bin; the check presumes a machine where
    // the package is not installed.
    EXPECT_FALSE(QFile::exists(packagedProgram)) << "the install reached the machine";
}

} // namespace
