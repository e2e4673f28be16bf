// The ident responder on a bare component, as the server's window binds it: a TSockets on a chosen WinSock, the
// responder bound to its events, the identity texts a test sets, and a free port.
#pragma once

#include "identserver/serving/IdentResponder.h"
#include "identserver/serving/ResponderBinding.h"
#include "sockets/Sockets.h"
#include "tests/support/BoxRecorder.h"

#include <cstdint>
#include <string>
#include <vector>

class ServingFixture
{
public:
    explicit ServingFixture(WinSockApi& winsock = systemWinSock()) : sockets(nullptr, winsock)
    {
        sockets.Port = "0";
        bindResponder(sockets, responder);
        responder.OnIdentity = [this] { return identity; };
        responder.OnFailure = [this](int /*error*/, const std::string& msg) { failures.push_back(msg); };
    }

    // Starts serving on sockets.Port (a free one unless a test chose another); false when nothing listens.
    bool start()
    {
        if (!responder.start() || sockets.FListenSocket < 0)
            return false;
        port = static_cast<std::uint16_t>(std::stoi(sockets.GetLocalPort(sockets.FListenSocket)));
        return true;
    }

    // Any box the component or a handler shows; serving itself shows none.
    BoxRecorder boxes;
    IdentResponder::Identity identity{"UNIX", "guest"};
    // What the responder reported as failures of listening, in order.
    std::vector<std::string> failures;
    TSockets sockets;
    IdentResponder responder{sockets, nullptr};
    std::uint16_t port = 0;
};
