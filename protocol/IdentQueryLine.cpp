// The ident client's query line.
#include "protocol/IdentQueryLine.h"

std::string IdentQueryLine(const std::string& localPort)
{
    return "113, " + localPort + "\r\n";
}
