#!/usr/bin/env bash
# End to end: each program on a Wayland desktop without X (Weston's headless backend), through
# Qt's Wayland plugin: its window maps (the compositor configures it and a buffer is attached,
# as the client's protocol log shows) and the program stays up; the ident server, active in its
# settings, serves a lookup on port 113; SIGTERM ends each with 0 and the server writes its settings.
#   IDENT_SERVER=... IDENT_CLIENT=... FINGER_CLIENT=... tests/e2e/programs_wayland.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss weston
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}" \
    "${IDENT_CLIENT:?IDENT_CLIENT names the program under test}" \
    "${FINGER_CLIENT:?FINGER_CLIENT names the program under test}"
dpkg-query -W -f='${Status}' qt6-wayland 2>/dev/null | grep -q "install ok installed" ||
    e2e_skip "qt6-wayland is not installed (packages: scripts/packages/e2e.txt)"
e2e_private_network "$@"

# Settings without the System key: after SIGTERM the file holds it, so it was written.
e2e_ident_server_app "$IDENT_SERVER" 1
printf '[Ident]\r\nActive=1\r\nUserID=guest\r\n' >"$app/ident-server.INI"
mkdir -p "$E2E_TMP/home"
# A Wayland session and nothing else: no X display, no platform chosen by the caller.
unset DISPLAY QT_QPA_PLATFORM
export WAYLAND_DISPLAY=ident-e2e HOME=$E2E_TMP/home

wayland_ready() { [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]; }
e2e_spawn weston weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --idle-time=0
e2e_wait 15 "weston's socket" wayland_ready

# mapped <log> <title>: the window with that title was configured by the compositor and drawn.
mapped() {
    grep -q -- "-> xdg_toplevel@[0-9]*\.set_title(\"$2\")" "$1" &&
        grep -q -- '-> xdg_surface@[0-9]*\.ack_configure(' "$1" &&
        grep -q -- '-> wl_surface@[0-9]*\.attach(wl_buffer@' "$1"
}
# start_program <name> <path> <title>: started with its protocol log; waits for its window.
start_program() {
    e2e_spawn "$1" env WAYLAND_DEBUG=client "$2"
    pid=$E2E_LAST_PID
    e2e_wait 20 "the window of $1 to map" mapped "$E2E_TMP/$1.log" "$3"
}
# stop_program <name> <pid>: still up, then SIGTERM ends it with exit code 0.
stop_program() {
    sleep 0.5
    e2e_gone "$2" && e2e_fail "$1 ended by itself"
    kill -TERM "$2"
    e2e_wait 10 "$1 to end after SIGTERM" e2e_gone "$2"
    local code=0
    wait "$2" || code=$?
    [ "$code" = 0 ] || e2e_fail "SIGTERM ended $1 with $code"
    grep -q "cannot open\|Could not load the Qt platform plugin" "$E2E_TMP/$1.log" &&
        e2e_fail "$1 complained about its display"
    return 0
}

start_program ident-server "$app/ident-server" "Ident Server"
server=$pid
e2e_wait 15 "ident-server to listen on port 113" e2e_listening 113
reply=$(e2e_ident_query '6191, 23')
[[ $reply =~ ^[0-9]+\ *,\ *[0-9]+\ :\ USERID\ :\ UNIX\ :\ guest$ ]] || e2e_fail "ident reply: '$reply'"
e2e_note "ident-server: window mapped under Weston, answered: $reply"
stop_program ident-server "$server"
grep -q $'^Active=1\r$' "$app/ident-server.INI" && grep -q $'^System=UNIX\r$' "$app/ident-server.INI" ||
    e2e_fail "settings after SIGTERM: $(od -c "$app/ident-server.INI" | head -n 8)"
e2e_note "ident-server: SIGTERM wrote the settings"

start_program ident-client "$IDENT_CLIENT" "Ident Client"
stop_program ident-client "$pid"
start_program finger-client "$FINGER_CLIENT" "Finger"
stop_program finger-client "$pid"
e2e_note "ident-client and finger-client: windows mapped, SIGTERM ended them"
echo "PASS"
