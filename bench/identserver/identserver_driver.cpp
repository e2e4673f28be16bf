// A bench-only ident server: the responder on a bare component, serving on the given port at once.
//   identserver-driver <port> <user> <system>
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <port> <user> <system>\n", argv[0]);
        return 2;
    }
    const IdentResponder::Identity identity{argv[3], argv[2]};
    if (identity.userId.empty() || identity.system.empty()) {
        std::fprintf(stderr, "%s: enter a User-ID and System first\n", argv[0]);
        return 1;
    }
    RaiseDescriptorLimit();
    QApplication qtApplication(argc, argv);
    Application().Title = QStringLiteral("Ident Server");
    // Bound as the server's window binds them: the component's events go to the responder.
    TSockets sockets(nullptr);
    sockets.Port = argv[1];
    IdentResponder responder(sockets, nullptr);
    bindResponder(sockets, responder);
    responder.OnIdentity = [&] { return identity; };
    responder.OnFailure = [&](int /*error*/, const std::string& msg) { std::fprintf(stderr, "%s\n", msg.c_str()); };
    try {
        if (!responder.start())
            return 1;
    } catch (const EConvertError& error) { // a port that is no number
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "serving on port %s\n", argv[1]);
    return QApplication::exec();
}
