// The client side of the ident wire format: the query line sent for one's own connection.
#pragma once

#include <string>

// The query line as RFC 1413 orders the pair: the port on the asked host (the Ident
// service's 113) first, then the client's own port of this connection, and CR LF.
std::string IdentQueryLine(const std::string& localPort);
