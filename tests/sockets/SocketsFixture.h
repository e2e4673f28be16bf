// A TSockets on its own fault-injecting WinSock, with its reports recorded and helpers for loopback peers.
#pragma once

#include "platform/winsock/PosixWinSock.h"
#include "sockets/Sockets.h"
#include "tests/sockets/Report.h"
#include "tests/support/FaultyWinSock.h"
#include "tests/support/LoopbackClient.h"

#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

class SocketsFixture : public ::testing::Test
{
protected:
    static constexpr int waitMs = 5000;
    static constexpr int settleMs = 150;

    SocketsFixture()
    {
        sockets.OnErrorOccurred = [this](TSockets* sender, SOCKET socket, int error, const std::string& msg) {
            EXPECT_EQ(sender, &sockets);
            reports.push_back({socket, error, msg});
        };
    }

    // Listens on a free port and returns it (0 when listening failed).
    std::uint16_t listenOnFreePort()
    {
        sockets.Port = "0";
        sockets.SListen();
        return sockets.FListenSocket < 0
                   ? 0
                   : static_cast<std::uint16_t>(std::stoi(sockets.GetLocalPort(sockets.FListenSocket)));
    }

    // Accepts every offered connection, keeping the handles in `accepted`.
    void acceptEveryConnection()
    {
        sockets.OnSessionAvailable = [this](TSockets* sender, SOCKET) { accepted.push_back(sender->SAccept()); };
    }

    static bool waitUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, waitMs); }
    static void settle() { QTest::qWait(settleMs); }

    PosixWinSock layer;           // the real stand-in, for its leak counts
    FaultyWinSock winsock{layer}; // outlives the component
    TSockets sockets{nullptr, winsock};
    std::vector<Report> reports;
    std::vector<SOCKET> accepted;
};
