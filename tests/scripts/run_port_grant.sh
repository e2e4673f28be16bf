#!/usr/bin/env bash
# `./build.sh run` grants a normal user's built server port 113 through sudo setcap, and goes
# on when sudo fails or the user declines; as root it calls no sudo and says where the
# settings go. sudo, id and getcap are stand-ins that record what they were asked.
#   IDENT_SOURCE_DIR=<source tree> tests/scripts/run_port_grant.sh
set -euo pipefail
source "${IDENT_SOURCE_DIR:?IDENT_SOURCE_DIR names the source tree}/build.sh"
tmp=$(mktemp -d /tmp/ident-run-port.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mkdir "$tmp/bin"
cat >"$tmp/bin/id" <<'STUB'
#!/bin/sh
if [ "$1" = -u ]; then echo "$FAKE_UID"; else exec /usr/bin/id "$@"; fi
STUB
cat >"$tmp/bin/sudo" <<'STUB'
#!/bin/sh
echo "$*" >>"$FAKE_CALLS"
exit "$FAKE_SUDO_STATUS"
STUB
cat >"$tmp/bin/getcap" <<'STUB'
#!/bin/sh
[ "$FAKE_HAS_CAP" = 1 ] && echo "$1 cap_net_bind_service=ep"
exit 0
STUB
chmod +x "$tmp/bin"/*
export PATH=$tmp/bin:$PATH FAKE_CALLS=$tmp/calls
program=$IDENT_ROOT/build/bin/ident-server

# uid, capability already there, sudo's status | sudo's command (- none) | a line the output holds (- nothing)
while IFS='|' read -r case call output; do
    read -r FAKE_UID FAKE_HAS_CAP FAKE_SUDO_STATUS <<<"$case"
    export FAKE_UID FAKE_HAS_CAP FAKE_SUDO_STATUS
    read -r call <<<"$call"
    read -r output <<<"$output"
    : >"$FAKE_CALLS"
    shown=$(grant_port "$program") || fail "[$case] grant_port failed: $shown"
    if [ "$call" = - ]; then
        [ ! -s "$FAKE_CALLS" ] || fail "[$case] sudo was called: $(cat "$FAKE_CALLS")"
    else
        [ "$(cat "$FAKE_CALLS")" = "${call/PROGRAM/$program}" ] || fail "[$case] sudo was asked: '$(cat "$FAKE_CALLS")'"
    fi
    if [ "$output" = - ]; then
        [ -z "$shown" ] || fail "[$case] said: $shown"
    else
        grep -qF "$output" <<<"$shown" || fail "[$case] said '$shown', expected a line with '$output'"
    fi
    [ "$(wc -l <<<"$shown")" -le 2 ] || fail "[$case] said more than two lines: $shown"
    echo "-- [$case] $shown"
done <<'CASES'
0 0 0    | -                                          | running as root: the window runs with root's rights, and its settings go to build/bin/ident-server.INI
1000 0 0 | setcap cap_net_bind_service=+ep PROGRAM    | sudo setcap cap_net_bind_service=+ep build/bin/ident-server
1000 0 1 | setcap cap_net_bind_service=+ep PROGRAM    | going on without it
1000 1 0 | -                                          | -
CASES
echo PASS
