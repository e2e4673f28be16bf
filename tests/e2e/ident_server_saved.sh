#!/usr/bin/env bash
# End to end: the ident server's settings are written a moment after a change, so a kill -9
# or the display going away loses nothing typed a second before. The program runs from a
# folder whose name is not valid UTF-8 and reads and writes the settings file beside it.
#   IDENT_SERVER=<built program> tests/e2e/ident_server_saved.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}"
e2e_private_network "$@"
e2e_start_desktop
xvfb=${E2E_PIDS[0]}

app=$E2E_TMP/tools-$'\xff\xfe'
mkdir -p "$app" "$E2E_TMP/elsewhere" "$E2E_TMP/home"
cp "$IDENT_SERVER" "$app/ident-server"
settings=$app/ident-server.INI
printf '[Ident]\r\nActive=0\r\nUserID=guest\r\nSystem=BESIDE\r\n' >"$settings"

# start_server: the copy in the odd folder, from another folder, with its window shown.
start_server() {
    (cd "$E2E_TMP/elsewhere" && exec env HOME="$E2E_TMP/home" "$app/ident-server") >"$E2E_TMP/ident-server.log" 2>&1 &
    server=$!
    E2E_PIDS+=("$server")
    e2e_wait 15 "the ident server's window" server_window
}
server_window() { xdotool search --onlyvisible --pid "$server" --name '^Ident Server$' 2>/dev/null | head -n 1 | grep .; }
# type_user_id <text>: replaces the User ID as a user does. A window found while the program
# still sets itself up may be gone by the click; that try then types nothing.
type_user_id() {
    e2e_click "$(server_window)" 120 55 || return 0
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$1"
}
saved() { grep -q "^UserID=$1"$'\r$' "$settings"; }
# enter_user_id <text>: types the User ID and waits until it is written beside the program.
# Typing that came before the window took input, or went to a window that was gone (a slow
# start on a loaded machine), is typed again, a bounded number of times.
enter_user_id() {
    local i
    for _ in 1 2 3; do
        type_user_id "$1"
        for ((i = 0; i < 50; i++)); do
            saved "$1" && return 0
            sleep 0.1
        done
    done
    e2e_fail "timed out after 3 tries waiting for the User ID $1 written beside the program"
}
whole() {
    [ "$(cat "$settings")" = "$(printf '[Ident]\r\nActive=0\r\nUserID=%s\r\nSystem=BESIDE\r' "$1")" ] ||
        e2e_fail "settings after $2: $(od -c "$settings" | head -n 8)"
}

start_server
enter_user_id visitor
kill -KILL "$server"
e2e_wait 10 "the killed server to end" e2e_gone "$server"
whole visitor "kill -9"
[ -z "$(ls -A "$E2E_TMP/elsewhere")" ] || e2e_fail "a file was written where the program was started: $(ls "$E2E_TMP/elsewhere")"
e2e_note "kill -9: the change was in the file beside the program"

start_server
enter_user_id caller
kill -KILL "$xvfb"
e2e_wait 15 "the server to end with its display" e2e_gone "$server"
whole caller "the display went away"
e2e_note "display gone: the change was in the file"
echo "PASS"
