// Conversions between the WinSock stand-in's address record and the system's.
#pragma once

#include "WinSockApi.h"

#include <netinet/in.h>

// The system's IPv4 address of a WinSock address record (port and address stay in network order).
sockaddr_in toPosixAddress(const SOCKADDR_IN& address);
// The WinSock address record of a system IPv4 address.
SOCKADDR_IN fromPosixAddress(const sockaddr_in& posix);
