#!/usr/bin/env bash
# End to end: the ident server on a desktop. One instance per user: a second start (from
# another copy) brings the running one's window back, ends with 0 and touches no settings;
# a lock and socket left by a killed run do not stop the next start. SIGTERM ends it as a
# close does (settings written, icon gone, exit code 0); the tray icon's menu ends it too.
#   IDENT_SERVER=<built program> tests/e2e/ident_server_desktop.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss sha256sum
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}"
e2e_private_network "$@"
e2e_start_desktop

e2e_ident_server_app "$IDENT_SERVER" 1
settings=$app/ident-server.INI
# A second copy elsewhere, with settings of its own that say inactive.
other=$E2E_TMP/other
mkdir "$other"
cp "$IDENT_SERVER" "$other/ident-server"
printf '[Ident]\r\nActive=0\r\nUserID=other\r\nSystem=UNIX\r\n' >"$other/ident-server.INI"

start_server() {
    e2e_spawn ident-server env HOME="$E2E_TMP/home" "$app/ident-server"
    server=$E2E_LAST_PID
    e2e_wait 15 "ident-server to listen on port 113" e2e_listening 113
    e2e_wait 10 "the tray icon of ident-server" e2e_tray_icon "$server"
}
# ended <pid>: waits (bounded) for the process's end; its exit code goes into $code.
ended() {
    e2e_wait 10 "process $1 to end" e2e_gone "$1"
    code=0
    wait "$1" || code=$?
}
tray_icon_gone() { ! e2e_tray_icon "$server"; }
server_window() { xdotool search --onlyvisible --pid "$server" --name '^Ident Server$' 2>/dev/null | head -n 1; }
window_shown() { [ -n "$(server_window)" ]; }

start_server
before=$(sha256sum "$settings" "$other/ident-server.INI")
e2e_note "serving from the tray"

# A second start, from the other copy: it ends with 0 and the first one's window comes back.
e2e_spawn second env HOME="$E2E_TMP/home" "$other/ident-server"
second=$E2E_LAST_PID
ended "$second"
[ "$code" = 0 ] || e2e_fail "the second start ended with $code"
e2e_wait 10 "the first one's window to come back" window_shown
e2e_wait 10 "the tray icon to leave with the window back" tray_icon_gone
[ "$(sha256sum "$settings" "$other/ident-server.INI")" = "$before" ] || e2e_fail "the second start changed settings"
ss -Hltnp 'sport = :113' | grep -q "pid=$server," || e2e_fail "port 113 is no longer held by the first"
e2e_note "second start: exit 0, first window back, settings untouched"

# SIGTERM after a change of the User ID, with the window back in the tray: written, icon gone.
window=$(server_window)
e2e_click "$window" 120 55
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 visitor
xdotool windowminimize "$window"
e2e_wait 10 "the tray icon after minimizing" e2e_tray_icon "$server"
kill -TERM "$server"
ended "$server"
[ "$code" = 0 ] || e2e_fail "SIGTERM ended the server with $code"
grep -q $'^UserID=visitor\r$' "$settings" || e2e_fail "settings after SIGTERM: $(od -c "$settings" | head -n 8)"
tray_icon_gone || e2e_fail "the tray icon stayed after SIGTERM"
e2e_note "SIGTERM: exit 0, User ID written"

# A killed run leaves its lock and socket behind; the next start goes ahead all the same.
start_server
kill -KILL "$server"
e2e_wait 10 "the killed server to end" e2e_gone "$server"
[ -S "$XDG_RUNTIME_DIR/ident-server.socket" ] || e2e_fail "the killed run left no socket file to test with"
start_server
e2e_spawn third env HOME="$E2E_TMP/home" "$app/ident-server"
ended "$E2E_LAST_PID"
[ "$code" = 0 ] || e2e_fail "a start beside the one after the killed run ended with $code"
e2e_wait 10 "the window to come back through the new socket" window_shown
xdotool windowminimize "$(server_window)"
e2e_wait 10 "the tray icon after minimizing" e2e_tray_icon "$server"
e2e_note "a start after a killed run serves, and is found by the next start"

# The tray icon's menu: a right click opens it, Exit ends the program and writes the settings.
xdotool mousemove --window "$(e2e_tray_icon "$server")" 8 8 sleep 0.1 click 3
menu_open() { xdotool search --onlyvisible --pid "$server" --class '' 2>/dev/null | grep -qv "$(e2e_tray_icon "$server")"; }
e2e_wait 10 "the tray menu to open" menu_open
xdotool key --clearmodifiers Up Return   # the last item: Exit
ended "$server"
[ "$code" = 0 ] || e2e_fail "Exit ended the server with $code"
grep -q $'^Active=1\r$' "$settings" || e2e_fail "settings after Exit: $(od -c "$settings" | head -n 8)"
e2e_note "tray menu: Exit ends it with the settings written"
echo "PASS"
