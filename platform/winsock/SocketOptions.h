// The stand-in's socket options and controls: linger, IPv6 only, blocking mode and the bytes waiting.
#pragma once

#include "platform/winsock/SocketRecord.h"

// setsockopt on the socket: 0, or the WinSock error code.
int setSocketOption(SocketRecord& socket, int level, int optname, const char* optval, int optlen);
// ioctlsocket on the socket: 0, or the WinSock error code.
int controlSocket(SocketRecord& socket, long cmd, unsigned long* argp);
