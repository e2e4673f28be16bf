// logRouterStatus: the mapper's states and holders as lines of the session's log.
#include "identserver/RouterLog.h"

#include "identserver/router/RouterPortMapper.h"
#include "identserver/router/RouterStatus.h"

#include <string>

// Reads the mapper's statuses and holders by the same index, 0 for IPv4 and 1 for IPv6, and prints
// a line for each family whose state is not None.
void logRouterStatus(const RouterPortMapper& mapper, std::FILE* log)
{
    const char* const families[] = {"IPv4", "IPv6"};
    for (std::size_t family = 0; family < 2; ++family) {
        const RouterStatus& status = mapper.statuses()[family];
        const std::string holder = mapper.holders()[family];
        // Without a holder the comma goes too, leaving just "(IPv6)".
        if (status.state != RouterStatus::State::None)
            std::fprintf(log, "ident-server: %s (%s%s%s)\n", mapper.statusLine(family).toLocal8Bit().constData(),
                         families[family], holder.empty() ? "" : ", ", holder.c_str());
    }
}
