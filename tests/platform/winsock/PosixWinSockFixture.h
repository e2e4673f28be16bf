// The fixture of the WinSock stand-in's tests: a started layer, a message window that records its notifications, and
// loopback helpers.
#pragma once

#include "platform/messages/MessageWindow.h"
#include "platform/winsock/PosixWinSock.h"

#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr UINT notifyMessage = WM_USER + 7; // not WM_USER, so the message number is seen to be carried
constexpr UINT actionMessage = WM_USER + 100;
constexpr long allEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
constexpr int waitMs = 5000;
constexpr int settleMs = 150; // long enough for a wrongly repeated notification to show

struct Notification
{
    SOCKET socket;
    int event;
    int error;
};

class PosixWinSockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(winsock.WSAStartup(MAKEWORD(1, 1), &data), 0);
        window.setProcedure([this](UINT msg, WPARAM wParam, LPARAM lParam) {
            if (msg == notifyMessage) {
                seen.push_back({static_cast<SOCKET>(wParam), LOWORD(lParam), HIWORD(lParam)});
                if (handler)
                    handler(seen.back());
            } else if (msg == actionMessage && action) {
                action();
            }
        });
    }

    void TearDown() override { winsock.WSACleanup(); }

    SOCKADDR_IN loopback(std::uint16_t port)
    {
        SOCKADDR_IN address;
        address.sin_family = AF_INET_WS;
        address.sin_port = htons(port);
        address.sin_addr = winsock.inet_addr("127.0.0.1");
        return address;
    }

    // A listening socket on a free loopback port, registered for `events` unless they are 0.
    SOCKET listenOn(long events = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE, std::uint16_t port = 0)
    {
        const SOCKET s = winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
        const SOCKADDR_IN address = loopback(port);
        EXPECT_EQ(winsock.bind(s, &address, sizeof address), 0);
        EXPECT_EQ(winsock.listen(s, 5), 0);
        if (events != 0) {
            EXPECT_EQ(winsock.WSAAsyncSelect(s, &window, notifyMessage, events), 0);
        }
        return s;
    }

    std::uint16_t portOf(SOCKET s)
    {
        SOCKADDR_IN address;
        int length = sizeof address;
        winsock.getsockname(s, &address, &length);
        return ntohs(address.sin_port);
    }

    int count(SOCKET s, int event) const
    {
        return static_cast<int>(std::count_if(
            seen.begin(), seen.end(), [&](const Notification& n) { return n.socket == s && n.event == event; }));
    }
    // The error of the first `event` posted for `s`, -1 when none was.
    int errorOf(SOCKET s, int event) const
    {
        const auto found = std::find_if(seen.begin(), seen.end(),
                                        [&](const Notification& n) { return n.socket == s && n.event == event; });
        return found == seen.end() ? -1 : found->error;
    }
    bool any(SOCKET s) const
    {
        return std::any_of(seen.begin(), seen.end(), [&](const Notification& n) { return n.socket == s; });
    }
    bool waitForCount(SOCKET s, int event, int wanted)
    {
        return QTest::qWaitFor([&] { return count(s, event) >= wanted; }, waitMs);
    }
    static void settle() { QTest::qWait(settleMs); }

    // Accepts the connection that a peer made to the registered listener `s`.
    SOCKET acceptFrom(SOCKET s)
    {
        EXPECT_TRUE(waitForCount(s, FD_ACCEPT, 1));
        return winsock.accept(s, nullptr, nullptr);
    }

    std::string receive(SOCKET s, int length)
    {
        std::string buffer(static_cast<std::size_t>(length), '\0');
        const int got = winsock.recv(s, buffer.data(), length, 0);
        buffer.resize(static_cast<std::size_t>(std::max(got, 0)));
        return buffer;
    }

    PosixWinSock winsock;
    MessageWindow window;
    std::vector<Notification> seen;
    std::function<void()> action;                     // run when actionMessage is dispatched
    std::function<void(const Notification&)> handler; // run for each notification once it is recorded
};
