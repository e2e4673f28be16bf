#!/usr/bin/env bash
# End to end: on a desktop without a notification area, ident-server active in its settings
# serves with its window minimized on the taskbar, and minimizing never hides it for good.
#   IDENT_SERVER=<built program> tests/e2e/ident_server_no_tray.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss xprop
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}"
e2e_private_network "$@"
e2e_start_desktop no-tray

e2e_ident_server_app "$IDENT_SERVER" 1

e2e_spawn ident-server env HOME="$E2E_TMP/home" "$app/ident-server"
server=$E2E_LAST_PID
e2e_wait 15 "ident-server to listen on port 113" e2e_listening 113

server_window() { e2e_server_window "$server"; }
minimized() { e2e_server_minimized "$server"; }

e2e_wait 10 "the window, minimized on the taskbar" minimized
window=$(server_window)
e2e_note "serving, window minimized"

reply=$(e2e_ident_query '6191, 23')
[[ $reply =~ ^[0-9]+\ *,\ *[0-9]+\ :\ USERID\ :\ UNIX\ :\ guest$ ]] || e2e_fail "ident reply: '$reply'"
e2e_note "answered: $reply"

# Back from the taskbar, minimized again: it stays on the taskbar, minimized.
xdotool windowactivate "$window"
e2e_wait 10 "the window to come back" e2e_window "Ident Server"
xdotool windowminimize "$window"
e2e_wait 10 "the window to minimize" minimized
sleep 0.5  # time enough to hide itself, were it to
minimized || e2e_fail "the window left the taskbar after minimizing: $(xprop -id "$window" WM_STATE)"
e2e_note "minimized again, still on the taskbar"
echo "PASS"
