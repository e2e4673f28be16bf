// The advice texts for a failed listen: the capability for a port below 1024, and the program that holds the port.
#include "identserver/ListenAdvice.h"

#include "identserver/PortHolder.h"
#include "platform/winsock/WinSockErrors.h"

#include <QRegularExpression>

QString ShellWord(const QString& text)
{
    // An empty text does not match, because the pattern asks for at least one character, so it
    // comes back as '' and still counts as one word.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:=@%-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote in the text closes the quoting,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString PermissionAdvice(int port, const QString& programPath)
{
    if (programPath == packagedProgram)
        // The package's configure step grants it; reconfiguring runs that step again, and
        // works for a package installed from a local file too, which a reinstall cannot fetch.
        return QStringLiteral("Port %1 needs a capability that the installed package sets; "
                              "set it again with: sudo dpkg-reconfigure ident-tools")
            .arg(port);
    return QStringLiteral("Port %1 needs a capability; grant it with: sudo setcap cap_net_bind_service=+ep %2")
        .arg(port)
        .arg(ShellWord(programPath));
}

QString AddressInUseAdvice(int port, const QString& holder)
{
    // The named cases come before the general one, since any holder that is not empty would match
    // that.
    if (holder == QStringLiteral("oidentd"))
        return QStringLiteral("Another ident service, oidentd, holds port %1; "
                              "stop it with: sudo systemctl disable --now oidentd.socket oidentd.service")
            .arg(port);
    // A socket-activated service: systemd itself holds the port for it.
    if (holder == QStringLiteral("systemd"))
        return QStringLiteral("systemd holds port %1 for a service it starts on demand; "
                              "systemctl list-sockets names it, and sudo systemctl disable --now <name>.socket "
                              "stops it")
            .arg(port);
    if (!holder.isEmpty())
        return QStringLiteral("Another program, %1, holds port %2; stop it, then press Active again")
            .arg(holder)
            .arg(port);
    // One arg call fills both places of %1.
    return QStringLiteral("Another program holds port %1, most likely an ident service such as oidentd; "
                          "sudo ss -ltnp 'sport = :%1' shows which")
        .arg(port);
}

QString listenFailureAdvice(int error, int port, const QString& programPath)
{
    switch (error) {
    case WSAEACCES:
        return PermissionAdvice(port, programPath);
    case WSAEADDRINUSE:
        return AddressInUseAdvice(port, portHolderName(port));
    default:
        return {};
    }
}
