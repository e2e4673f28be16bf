#!/usr/bin/env bash
# End to end: ident-server, active in its settings, starts in the tray and answers a lookup
# on 127.0.0.1:113; a click on its tray icon brings the window back, minimizing it through
# the window manager sends it back to the tray.
#   IDENT_SERVER=<built program> tests/e2e/ident_server_tray.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}"
e2e_private_network "$@"
e2e_start_desktop

# A copy of the program in a folder of its own, so its settings file lies beside it.
e2e_ident_server_app "$IDENT_SERVER" 1

e2e_spawn ident-server env HOME="$E2E_TMP/home" "$app/ident-server"
server=$E2E_LAST_PID
e2e_wait 15 "ident-server to listen on port 113" e2e_listening 113
e2e_wait 10 "the tray icon of ident-server" e2e_tray_icon "$server"
[ -z "$(e2e_window "Ident Server")" ] || e2e_fail "the window is shown although the start was active"
e2e_note "serving from the tray"

reply=$(e2e_ident_query '6191, 23')
[[ $reply =~ ^[0-9]+\ *,\ *[0-9]+\ :\ USERID\ :\ UNIX\ :\ guest$ ]] || e2e_fail "ident reply: '$reply'"
e2e_note "answered: $reply"

tray_icon_gone() { ! e2e_tray_icon "$server"; }
no_window() { [ -z "$(e2e_window "Ident Server")" ]; }

# A left click on the tray icon brings the window back and takes the icon away.
e2e_click "$(e2e_tray_icon "$server")" 8 8
e2e_wait 10 "the window to come back after the tray click" e2e_window "Ident Server"
e2e_wait 10 "the tray icon to leave" tray_icon_gone
e2e_note "window back, icon gone"

# Minimizing through the window manager puts it back into the tray.
xdotool windowminimize "$(e2e_window "Ident Server" | head -n 1)"
e2e_wait 10 "the tray icon after minimizing" e2e_tray_icon "$server"
e2e_wait 10 "the window to go after minimizing" no_window
e2e_note "minimized into the tray"
echo "PASS"
