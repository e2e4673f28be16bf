// A bench-only ident server: the responder on a bare component, serving on the given port at once.
//   identserver-driver [--only-connected] <port> <user> <system>
// --only-connected: answers only hosts this user is connected to (the server's menu item).
#include "identserver/serving/IdentResponder.h"
#include "identserver/serving/ResponderBinding.h"
#include "platform/forms/Application.h"
#include "platform/forms/ConvertError.h"
#include "platform/winsock/DescriptorLimit.h"
#include "sockets/Sockets.h"

#include <QApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const bool onlyConnected = argc > 1 && std::string(argv[1]) == "--only-connected";
    char** const arguments = argv + (onlyConnected ? 1 : 0);
    if (argc - (onlyConnected ? 1 : 0) != 4) {
        std::fprintf(stderr, "usage: %s [--only-connected] <port> <user> <system>\n", argv[0]);
        return 2;
    }
    const IdentResponder::Identity identity{arguments[3], arguments[2]};
    if (identity.userId.empty() || identity.system.empty()) {
        std::fprintf(stderr, "%s: enter a User-ID and System first\n", argv[0]);
        return 1;
    }
    RaiseDescriptorLimit();
    QApplication qtApplication(argc, argv);
    Application().Title = QStringLiteral("Ident Server");
    // Bound as the server's window binds them: the component's events go to the responder.
    TSockets sockets(nullptr);
    sockets.Port = arguments[1];
    IdentResponder responder(sockets, nullptr);
    bindResponder(sockets, responder);
    responder.onlyConnectedHosts = onlyConnected;
    if (onlyConnected && !responder.connectedHostsWork())
        std::fprintf(stderr, "%s: the kernel does not tell which hosts are connected here\n", argv[0]);
    responder.OnIdentity = [&] { return identity; };
    responder.OnFailure = [&](int /*error*/, const std::string& msg) { std::fprintf(stderr, "%s\n", msg.c_str()); };
    try {
        if (!responder.start())
            return 1;
    } catch (const EConvertError& error) { // a port that is no number
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "serving on port %s\n", arguments[1]);
    return QApplication::exec();
}
