// logRouterStatus: what the home router did for port 113, one line per address family on the session's log.
#pragma once

#include <cstdio>

class RouterPortMapper;

// Writes to `log` (stderr for the program) a line for each address family the mapper has a state for:
// "ident-server: <status text> (IPv4, <protocol>)", the protocol named while one holds the port.
void logRouterStatus(const RouterPortMapper& mapper, std::FILE* log = stderr);
