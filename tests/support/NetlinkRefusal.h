// Makes this process's netlink sockets fail, as a kernel without socket diagnostics (or a sandbox) does.
#pragma once

// From now on socket(AF_NETLINK, ...) fails with EAFNOSUPPORT in this process and the ones it starts (a seccomp
// filter that cannot be lifted: for a death-test child only). False when the filter could not be set.
bool refuseNetlinkSockets();
