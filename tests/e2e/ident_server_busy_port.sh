#!/usr/bin/env bash
# End to end: ident-server while oidentd holds port 113. Pressing Active shows the error box at
# once (its text, with the advice naming oidentd, is checked by the unit tests) and Active=0 is
# stored; a start that is active in its settings (a login, say) shows no box, waits in the tray,
# serves as soon as oidentd is gone, and still says Active=1 after SIGTERM.
#   IDENT_SERVER=<built program> tests/e2e/ident_server_busy_port.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss
oidentd_program=$(peer_program oidentd oidentd)
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}"
e2e_private_network "$@"
e2e_start_desktop

: >"$E2E_TMP/oidentd.conf"
e2e_spawn oidentd "$oidentd_program" --foreground --nosyslog --config "$E2E_TMP/oidentd.conf"
oidentd=$E2E_LAST_PID
e2e_wait 10 "oidentd to listen on port 113" e2e_listening 113

e2e_ident_server_app "$IDENT_SERVER" 0
settings=$app/ident-server.INI
# ended <pid>: waits (bounded) for the process's end; its exit code goes into $code.
ended() {
    e2e_wait 10 "process $1 to end" e2e_gone "$1"
    code=0
    wait "$1" || code=$?
}
holds_113() { ss -Hltnp 'sport = :113' | grep -q "pid=$1,"; }

# The user's own press: the box at once.
e2e_spawn ident-server env HOME="$E2E_TMP/home" "$app/ident-server"
server=$E2E_LAST_PID
e2e_wait 15 "the Ident Server window" e2e_window "Ident Server"
e2e_click "$(e2e_window "Ident Server" | head -n 1)" 40 15   # the Active button
e2e_wait 10 "the error box" e2e_window "Error"
xdotool key --clearmodifiers Return
no_box() { [ -z "$(e2e_window "Error")" ]; }
e2e_wait 10 "the box to close" no_box
kill -TERM "$server"
ended "$server"
grep -q $'^Active=0\r$' "$settings" || e2e_fail "after a failed press: $(od -c "$settings" | head -n 4)"

# A start from the settings: quiet, in the tray, until the port is free.
printf '[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n' >"$settings"
e2e_spawn ident-server-login env HOME="$E2E_TMP/home" "$app/ident-server"
server=$E2E_LAST_PID
e2e_wait 10 "the tray icon of ident-server" e2e_tray_icon "$server"
sleep 1
no_box || e2e_fail "a box at a start that will try again"
holds_113 "$oidentd" || e2e_fail "oidentd no longer holds port 113"
e2e_note "waiting in the tray while oidentd holds port 113"
e2e_stop "$oidentd"
e2e_wait 20 "ident-server to take port 113 without a click" holds_113 "$server"
reply=$(e2e_ident_query '6191, 23')
[[ $reply =~ ^[0-9]+\ *,\ *[0-9]+\ :\ USERID\ :\ UNIX\ :\ guest$ ]] || e2e_fail "ident reply: '$reply'"
e2e_note "serving once oidentd is gone: $reply"
no_box || e2e_fail "a box appeared while trying again"
kill -TERM "$server"
ended "$server"
[ "$code" = 0 ] || e2e_fail "SIGTERM ended the server with $code"
grep -q $'^Active=1\r$' "$settings" || e2e_fail "settings after SIGTERM: $(od -c "$settings" | head -n 4)"
echo "PASS"
