#!/usr/bin/env bash
# End to end: ident-client asks Debian's oidentd on 127.0.0.2, from 127.0.0.1 (another
# address, as every real ident server is), so only a query in RFC 1413's order finds the
# connection; the reply is read back as a user would, by selecting the memo's text and
# copying it to the clipboard.
#   IDENT_CLIENT=<built program> tests/e2e/ident_client_oidentd.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss xclip
oidentd=$(peer_program oidentd oidentd)
e2e_need_file "${IDENT_CLIENT:?IDENT_CLIENT names the program under test}"
e2e_private_network "$@"
e2e_start_desktop

: >"$E2E_TMP/oidentd.conf"   # no user rules: every lookup is answered with the owner's name
e2e_spawn oidentd "$oidentd" --foreground --nosyslog --address 127.0.0.2 --config "$E2E_TMP/oidentd.conf"
e2e_wait 10 "oidentd to listen on port 113" e2e_listening 113

e2e_spawn ident-client env HOME="$E2E_TMP/home" "$IDENT_CLIENT"
client=$E2E_LAST_PID
e2e_wait 15 "the Ident Client window" e2e_window "Ident Client"
window=$(e2e_window "Ident Client" | head -n 1)

# The host field has the focus at start: type the host and press Enter.
xdotool windowactivate --sync "$window"
xdotool type --delay 20 127.0.0.2
xdotool key --clearmodifiers Return

# The query "113, <port>" names the connection from oidentd's side: its port 113, the
# client's port. The reply is "113,<port>:USERID:UNIX:<owner>" (oidentd writes no blanks);
# the reversed query would find no such connection and get "<port>,113:ERROR:NO-USER".
memo_shows_reply() {
    e2e_click "$window" 140 95           # the memo (10,40; 261 x 111) takes the focus
    xdotool key --clearmodifiers ctrl+a ctrl+c
    e2e_clipboard >"$E2E_TMP/memo.txt"
    grep -Eq ':' "$E2E_TMP/memo.txt"
}
e2e_wait 15 "the memo to show oidentd's reply" memo_shows_reply
e2e_note "memo: $(cat "$E2E_TMP/memo.txt")"
grep -Eq '^ *113 *, *[0-9]+ *: *USERID *: *UNIX *: *[^ :]+' "$E2E_TMP/memo.txt" ||
    e2e_fail "the memo shows no USERID reply for the client's connection"
grep -q 'Successful lookup' "$E2E_TMP/oidentd.log" || e2e_fail "oidentd did not log the lookup"
e2e_gone "$client" && e2e_fail "ident-client ended"
echo "PASS"
