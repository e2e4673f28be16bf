#!/usr/bin/env bash
# End to end: finger-client asks Debian's fingerd (run by inetd on 127.0.0.1 and ::1) about root;
# the terminal's answer is read back through the program's own copy on mouse release.
#   FINGER_CLIENT=<built program> tests/e2e/finger_client_fingerd.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss xclip
e2e_need_file "${FINGER_CLIENT:?FINGER_CLIENT names the program under test}" /usr/bin/finger
fingerd=$(peer_program in.fingerd fingerd)
inetd=$(peer_program inetd openbsd-inetd)
e2e_private_network "$@"
e2e_start_desktop

# inetd with a configuration of its own: only finger, only on loopback (both families), as
# nobody; fingerd is copied where nobody can run it, whoever owns the peers' folder.
chmod 755 "$E2E_TMP"
install -m 755 "$fingerd" "$E2E_TMP/in.fingerd"
cat >"$E2E_TMP/inetd.conf" <<EOF
127.0.0.1:finger stream tcp nowait nobody $E2E_TMP/in.fingerd in.fingerd
[::1]:finger stream tcp6 nowait nobody $E2E_TMP/in.fingerd in.fingerd
EOF
e2e_spawn inetd "$inetd" -i "$E2E_TMP/inetd.conf"
e2e_wait 10 "inetd to listen on the finger port" e2e_listening 79
ss -Hltn 'sport = :79' | grep -q '\[::1\]:79' || e2e_fail "inetd does not listen on [::1]:79: $(ss -Hltn)"

# Each query in a client of its own, so the terminal shows that query's answer alone.
for query in root@127.0.0.1 'root@[::1]' root@::1; do
    e2e_spawn finger-client env HOME="$E2E_TMP/home" "$FINGER_CLIENT"
    client=$E2E_LAST_PID
    e2e_wait 15 "the Finger window" e2e_window "Finger"
    window=$(e2e_window "Finger" | head -n 1)

    # The query field has the focus at start.
    xdotool windowactivate --sync "$window"
    xdotool type --delay 20 "$query"
    xdotool key --clearmodifiers Return

    # Select the terminal's text with the mouse (the terminal fills the window below the
    # 41 pixel query panel); on release the program copies the selection itself.
    terminal_shows_answer() {
        e2e_drag "$window" 3 44 470 228
        e2e_clipboard >"$E2E_TMP/terminal.txt"
        grep -q 'Attempting to query user "root"' "$E2E_TMP/terminal.txt" &&
            grep -Eq '^Login: root[[:space:]]' "$E2E_TMP/terminal.txt" &&
            grep -q '^Directory: /root' "$E2E_TMP/terminal.txt"
    }
    e2e_wait 15 "the terminal to show fingerd's answer to $query" terminal_shows_answer
    e2e_note "$query: $(head -n 3 "$E2E_TMP/terminal.txt" | tr '\n' '|')"
    e2e_gone "$client" && e2e_fail "finger-client ended"
    e2e_stop "$client"
done
echo "PASS"
