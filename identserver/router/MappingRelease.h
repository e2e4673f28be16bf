// Giving back what a MappingRecord names, from any thread, without the protocol object that made it.
#pragma once

#include "identserver/router/MappingRecord.h"
#include "identserver/router/RouterProtocol.h"

// Deletes the record's mapping at the record's own gateway (not the current default one) and
// waits at most until the deadline; a UPnP call that takes longer is abandoned on a thread of
// its own. True when the router answered that it is gone (or never was this computer's).
bool giveBack(const MappingRecord& record, MappingDeadline deadline);
