#!/usr/bin/env bash
# End to end: an X server that checks its clients' cookies (Xvfb with an authority file). With
# a wrong cookie (or none) each program says in one line that the display refused the
# authorisation and ends with 1; with the right one each starts and maps its window.
#   IDENT_SERVER=... IDENT_CLIENT=... FINGER_CLIENT=... tests/e2e/programs_x_authorisation.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_tools Xvfb xauth xdotool flock timeout
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}" \
    "${IDENT_CLIENT:?IDENT_CLIENT names the program under test}" \
    "${FINGER_CLIENT:?FINGER_CLIENT names the program under test}"

# A free display, chosen under the lock the other desktop tests take.
exec 8>/tmp/ident-e2e-display.lock
flock -w 30 8 || e2e_fail "could not take the display lock"
for ((number = 20; number < 1000; number++)); do
    e2e_display_taken "$number" || [ -e "/tmp/.X11-unix/X$number" ] || break
done
display=:$number
xauth -f "$E2E_TMP/server.auth" add "$display" . 0123456789abcdef0123456789abcdef 2>/dev/null
xauth -f "$E2E_TMP/wrong.auth" add "$display" . fedcba9876543210fedcba9876543210 2>/dev/null
e2e_spawn xvfb Xvfb "$display" -auth "$E2E_TMP/server.auth" -screen 0 800x600x24 -nolisten tcp 8>&-
e2e_wait 10 "Xvfb's lock file" e2e_display_taken "$number"
exec 8>&-
e2e_wait 10 "Xvfb" env XAUTHORITY="$E2E_TMP/server.auth" DISPLAY="$display" xdotool getdisplaygeometry

mkdir -p "$E2E_TMP/home"
e2e_ident_server_app "$IDENT_SERVER" 0
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export DISPLAY=$display HOME=$E2E_TMP/home

# refused <name> <program> <authority file or "">: one line, exit code 1, nothing on stdout.
refused() {
    local name=$1 program=$2 code=0
    XAUTHORITY=$3 timeout 20 "$program" >"$E2E_TMP/out" 2>"$E2E_TMP/err" || code=$?
    local expected="$name: cannot open display '$display': authorisation refused"
    [ "$code" = 1 ] || e2e_fail "$name with ${3:-no} cookie ended with $code: $(cat "$E2E_TMP/err")"
    [ "$(cat "$E2E_TMP/err")" = "$expected" ] || e2e_fail "$name said: $(cat "$E2E_TMP/err")"
    [ ! -s "$E2E_TMP/out" ] || e2e_fail "$name wrote to stdout: $(cat "$E2E_TMP/out")"
}
for authority in "$E2E_TMP/wrong.auth" "$E2E_TMP/none.auth"; do
    refused ident-server "$app/ident-server" "$authority"
    refused ident-client "$IDENT_CLIENT" "$authority"
    refused finger-client "$FINGER_CLIENT" "$authority"
done
e2e_note "a wrong cookie and none: one line each, exit 1"

# With the right cookie each program gets past the check and maps its window.
export XAUTHORITY=$E2E_TMP/server.auth
for program in "$app/ident-server" "$IDENT_CLIENT" "$FINGER_CLIENT"; do
    e2e_spawn "${program##*/}" "$program"
    pid=$E2E_LAST_PID
    e2e_wait 15 "a window of ${program##*/}" xdotool search --onlyvisible --pid "$pid"
    e2e_stop "$pid"
done
e2e_note "the right cookie: each window maps"
echo "PASS"
