// TrayTip: the tip's lines from its state, and the tray's cut of each line.
#include "identserver/TrayTip.h"

#include "taskicon/TaskIcon.h"

#include <QDateTime>

QStringList TrayTip::lines(const State& state)
{
    QStringList lines{state.active ? QStringLiteral("Ident Server [") + state.userId + u' ' + state.system + u']'
                                   : QStringLiteral("Ident Server not active")};
    if (state.active && !state.noUser.isEmpty())
        lines << state.noUser + QStringLiteral(": lookups get ERROR : UNKNOWN-ERROR");
    if (state.retrySeconds > 0)
        lines << QStringLiteral("Port %1 busy: trying again every %2 s").arg(state.busyPort).arg(state.retrySeconds);
    lines << state.routerLines;
    if (state.lastLookup) {
        const auto since =
            std::chrono::duration_cast<std::chrono::milliseconds>(state.lastLookup->time.time_since_epoch());
        lines << QStringLiteral("last lookup ") +
                     QDateTime::fromMSecsSinceEpoch(since.count()).toString(QStringLiteral("HH:mm")) +
                     QStringLiteral(" from ") + QString::fromStdString(state.lastLookup->address);
    }
    return lines;
}

QString TrayTip::text(const State& state)
{
    return TTaskIcon::tipText(lines(state).join(u'\n'));
}
