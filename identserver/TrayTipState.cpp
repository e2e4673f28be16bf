// TrayTipState: the retrying in whole seconds, the router's status lines and the newest lookup put into a tip state.
#include "identserver/TrayTipState.h"

#include "identserver/ListenRetry.h"
#include "identserver/RouterPortSetting.h"
#include "identserver/serving/RecentLookups.h"

void addServerState(TrayTip::State& state, const ListenRetry& retry, int triedPort, const RouterPortSetting& router,
                    const RecentLookups& lookups)
{
    if (retry.retrying()) {
        state.busyPort = triedPort;
        state.retrySeconds = static_cast<int>((retry.interval().count() + 999) / 1000);
    }
    state.routerLines = router.statusLines();
    if (!lookups.empty())
        state.lastLookup = TrayTip::LastLookup{lookups.at(0).time, lookups.at(0).address};
}
