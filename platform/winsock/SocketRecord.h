// What the WinSock stand-in keeps for each socket: its descriptor, state, mode and registration.
#pragma once

#include "platform/messages/MessageWindow.h"
#include "platform/messages/WinTypes.h"

#include <QPointer>

#include <cstdint>

// Where a socket's connection stands. Sockets are Idle from socket() until they listen or connect.
enum class SocketState {
    Idle,
    Listening,
    Connecting, // a non-blocking connect in progress, its outcome still to come as FD_CONNECT
    Connected,
    PeerClosed, // connected, and FD_CLOSE has been posted: nothing more to read or announce
};

struct SocketRecord
{
    SocketRecord(SOCKET ownHandle, int descriptor) : handle(ownHandle), fd(descriptor) {}

    SOCKET handle;
    int fd;
    SocketState state = SocketState::Idle;
    bool blocking = true; // WinSock sockets start in blocking mode
    bool sendShut = false;

    // Registration of WSAAsyncSelect.
    QPointer<MessageWindow> window;
    UINT msg = 0;
    long events = 0;

    bool readEnabled = true;  // FD_READ / FD_ACCEPT may be posted; re-enabled by recv / accept
    bool writeWanted = false; // FD_WRITE owed after a send failed with WSAEWOULDBLOCK

    // The readiness engine's view: epoll events a blocking call waits for, and what is armed now.
    std::uint32_t blockedOn = 0;
    std::uint32_t armed = 0; // a report disarms it, unless it is armed lasting
    bool lasting = false;    // armed level-triggered: a report leaves it armed (listening sockets)
    bool inPollSet = false;
    bool armPending = false; // re-enabled while notifications were delivered, armed after

    bool registered() const { return events != 0; }
    bool connected() const { return state == SocketState::Connected || state == SocketState::PeerClosed; }
};
