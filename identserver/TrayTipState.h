// TrayTipState: what the tray tip shows beside its status line, gathered from the server's parts.
#pragma once

#include "identserver/TrayTip.h"

class ListenRetry;
class RecentLookups;
class RouterPortSetting;

// Adds to `state` the busy port's retrying (while `retry` lasts, with the port tried), the router's lines and the last
// lookup.
void addServerState(TrayTip::State& state, const ListenRetry& retry, int triedPort, const RouterPortSetting& router,
                    const RecentLookups& lookups);
