// The advice under a failed listen: the texts for each failure.
#include "identserver/ListenAdvice.h"
#include "platform/winsock/WinSockErrors.h"
#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

namespace {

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
                        "apt-get install --reinstall ident-tools")},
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
    for (const auto& c : cases) {
        const QString advice =
            c.error == WSAEACCES ? PermissionAdvice(113, c.detail) : AddressInUseAdvice(113, c.detail);
        EXPECT_EQ(advice, c.expected) << c.what;
    }
    // Failures a user cannot mend this way add nothing.
    EXPECT_TRUE(listenFailureAdvice(WSAECONNRESET, 113, QStringLiteral("/x")).isEmpty());
    EXPECT_TRUE(listenFailureAdvice(0, 113, QStringLiteral("/x")).isEmpty());
}

} // namespace
