#!/usr/bin/env bash
# End to end: ident-server, active in its settings, starts before the desktop has a tray (as
# an autostart entry at login may): it serves with its window minimized on the taskbar; when
# the tray comes 4 s later, the window goes into it and the icon is there; a click on the
# icon brings the window back.
#   IDENT_SERVER=<built program> tests/e2e/ident_server_late_tray.sh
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
e2e_note "serving, minimized on the taskbar: no tray yet"

# The panel's tray comes 4 s after the program: icewm restarts with its notification area.
sleep 4
echo 'TaskBarEnableSystemTray=1' >"$E2E_TMP/home/.icewm/preferences"
HOME="$E2E_TMP/home" icewm -r
e2e_wait 20 "the tray" e2e_tray_ready
e2e_wait 15 "the tray icon of ident-server" e2e_tray_icon "$server"
no_window() { [ -z "$(e2e_window "Ident Server")" ]; }
e2e_wait 10 "the window to leave the taskbar" no_window
e2e_note "the late tray took the window"

reply=$(e2e_ident_query '6191, 23')
[[ $reply =~ ^[0-9]+\ *,\ *[0-9]+\ :\ USERID\ :\ UNIX\ :\ guest$ ]] || e2e_fail "ident reply: '$reply'"

e2e_click "$(e2e_tray_icon "$server")" 8 8
e2e_wait 10 "the window to come back after the tray click" e2e_window "Ident Server"
e2e_note "a click on the icon brings the window back"
echo "PASS"
