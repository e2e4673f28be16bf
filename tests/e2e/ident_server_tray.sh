#!/usr/bin/env bash
# End to end: ident-server, active in its settings, starts in the tray and answers a lookup
# on 127.0.0.1:113; a click on its tray icon brings the window back.
#   IDENT_SERVER=<built program> tests/e2e/ident_server_tray.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss timeout
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}"
e2e_private_network "$@"
e2e_start_desktop

# A copy of the program in a folder of its own, so its settings file lies beside it.
app=$E2E_TMP/app
mkdir "$app"
cp "$IDENT_SERVER" "$app/ident-server"
printf '[Ident]\r\nActive=1\r\nUserID=guest\r\nSystem=UNIX\r\n' >"$app/ident-server.INI"

e2e_spawn ident-server env HOME="$E2E_TMP/home" "$app/ident-server"
server=$E2E_LAST_PID
e2e_wait 15 "ident-server to listen on port 113" e2e_listening 113
e2e_wait 10 "the tray icon of ident-server" e2e_tray_icon "$server"
[ -z "$(e2e_window "Ident Server")" ] || e2e_fail "the window is shown although the start was active"
e2e_note "serving from the tray"

# One lookup as an ident client makes it; the reply names the configured user and system.
exec 3<>/dev/tcp/127.0.0.1/113
printf '6191, 23\r\n' >&3
reply=
IFS= read -r -t 10 -d '' reply <&3 || true
exec 3<&-
reply=${reply%$'\n'}
reply=${reply%$'\r'}
[[ $reply =~ ^[0-9]+\ *,\ *[0-9]+\ :\ USERID\ :\ UNIX\ :\ guest$ ]] || e2e_fail "ident reply: '$reply'"
e2e_note "answered: $reply"

# A left click on the tray icon brings the window back and takes the icon away.
e2e_click "$(e2e_tray_icon "$server")" 8 8
e2e_wait 10 "the window to come back after the tray click" e2e_window "Ident Server"
tray_icon_gone() { ! e2e_tray_icon "$server"; }
e2e_wait 10 "the tray icon to leave" tray_icon_gone
e2e_note "window back, icon gone"
echo "PASS"
