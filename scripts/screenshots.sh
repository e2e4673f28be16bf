#!/usr/bin/env bash
# Makes the README's screenshots: each program's window under Xvfb with icewm, saved as
# docs/screenshots/<program>.png. As root it runs in a private network namespace with
# local peers (the ident server itself, fingerd through inetd), so the windows show real
# answers; otherwise it shows them as they start.
#   scripts/screenshots.sh [build folder]     (default: build)
# Needs: xvfb icewm xdotool x11-utils (scripts/packages/test.txt), imagemagick
# (scripts/packages/screenshots.txt); as root also finger, and fingerd and inetd from the
# peers' folder that ./build.sh test fills (build/peers, or $IDENT_PEERS).
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/e2e.sh"
repo=$(cd "$(dirname "$E2E_SCRIPT")/.." && pwd)
bin=$(readlink -f "${1:-$repo/build}")/bin
out=$repo/docs/screenshots

command -v import >/dev/null 2>&1 || e2e_skip "import is not installed (packages: scripts/packages/screenshots.txt)"
e2e_need_tools Xvfb icewm xdotool xwininfo
for program in ident-server ident-client finger-client; do
    e2e_need_file "$bin/$program"
done
with_peers=false
export IDENT_PEERS=${IDENT_PEERS:-$repo/build/peers}
if [ "$(id -u)" -eq 0 ] && inetd=$(peer_path inetd openbsd-inetd) && fingerd=$(peer_path in.fingerd fingerd); then
    with_peers=true
    e2e_private_network "$@"
fi
e2e_start_desktop
mkdir -p "$out"

# shoot <window title> <file name>: the window with its frame, the pointer out of the way.
shoot() {
    local window
    window=$(e2e_window "$1" | head -n 1)
    xdotool mousemove 1000 10
    sleep 0.5
    import -window "$(e2e_frame "$window")" "$out/$2.png"
    echo "wrote $out/$2.png"
}

# close <window title> <pid>: closes the window as a user would and waits for the end.
close() {
    xdotool windowactivate --sync "$(e2e_window "$1" | head -n 1)" key --clearmodifiers alt+F4
    e2e_wait 10 "$1 to close" e2e_gone "$2"
}

# The ident server, from a copy with settings of its own; Active pressed when it can listen.
e2e_ident_server_app "$bin/ident-server" 0
e2e_spawn ident-server env HOME="$E2E_TMP/home" "$app/ident-server"
server=$E2E_LAST_PID
e2e_wait 15 "the Ident Server window" e2e_window "Ident Server"
if $with_peers; then
    e2e_click "$(e2e_window "Ident Server" | head -n 1)" 50 17
    e2e_wait 10 "the ident server to listen" e2e_listening 113
fi
shoot "Ident Server" ident-server

# The ident client asking that server (still serving: a window that is only shown, not
# closed, keeps listening).
e2e_spawn ident-client env HOME="$E2E_TMP/home" "$bin/ident-client"
client=$E2E_LAST_PID
e2e_wait 15 "the Ident Client window" e2e_window "Ident Client"
xdotool windowactivate --sync "$(e2e_window "Ident Client" | head -n 1)"
xdotool type --delay 20 127.0.0.1
if $with_peers; then
    xdotool key --clearmodifiers Return
    sleep 1
fi
shoot "Ident Client" ident-client
close "Ident Client" "$client"
close "Ident Server" "$server"

# The finger client asking fingerd about root.
if $with_peers; then
    chmod 755 "$E2E_TMP" # fingerd runs as nobody, from a copy nobody can reach
    install -m 755 "$fingerd" "$E2E_TMP/in.fingerd"
    echo "127.0.0.1:finger stream tcp nowait nobody $E2E_TMP/in.fingerd in.fingerd" >"$E2E_TMP/inetd.conf"
    e2e_spawn inetd "$inetd" -i "$E2E_TMP/inetd.conf"
    e2e_wait 10 "inetd to listen on the finger port" e2e_listening 79
fi
e2e_spawn finger-client env HOME="$E2E_TMP/home" "$bin/finger-client"
finger=$E2E_LAST_PID
e2e_wait 15 "the Finger window" e2e_window "Finger"
xdotool windowactivate --sync "$(e2e_window "Finger" | head -n 1)"
xdotool type --delay 20 root@127.0.0.1
if $with_peers; then
    xdotool key --clearmodifiers Return
    sleep 1
fi
shoot "Finger" finger-client
close "Finger" "$finger"
