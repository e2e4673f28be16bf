#!/usr/bin/env bash
# End to end: the ident server behind a home router (miniupnpd over NAT-PMP, in namespaces)
# with both "Open port 113 on the router" and "Answer only hosts I am connected to" in its
# settings: the IRC server on the WAN, which this computer is connected to through the NAT,
# sees the user as guest; another WAN host, reaching the same outside port 113 but not
# connected to, gets NO-USER, and so does the IRC server's host once the connection has ended.
#   IDENT_SERVER=<built program> tests/e2e/ident_server_router_only_connected.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss nft
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}"
e2e_private_network "$@"
source "$(dirname "$E2E_SCRIPT")/router_lab.sh"
lab_daemons
lab_network
e2e_start_desktop

lab_router natpmp
lab_ngircd
# The lab's server, with the item on in its settings.
e2e_ident_server_app "$IDENT_SERVER" 1
printf 'RouterPort=1\r\nOnlyConnectedHosts=1\r\n' >>"$app/ident-server.INI"
e2e_spawn ident-server env HOME="$app" "$app/ident-server"
LAB_SERVER=$E2E_LAST_PID
LAB_SERVER_LOG=$E2E_TMP/ident-server.log
LAB_STARTED=$(date +%s%N)
e2e_wait 15 "ident-server to listen on port 113" e2e_listening 113
lab_router_said "Port 113 open on the router at $LAB_ROUTER_OUT"

user=$(lab_irc_user "$LAB_WAN_HOST") || true
[ "$user" = guest ] || e2e_fail "through the NAT the IRC server sees the user as '$user', expected guest"
e2e_note "connected through the NAT: the IRC server sees $user"

# wan_query <source> <query line>: a query from the WAN host's address <source> to the router's
# outside port 113; prints the reply without its line end.
wan_query() {
    lab_in_wan ip route replace "$LAB_WAN_NET.0/24" dev w0 proto kernel scope link src "$1"
    lab_in_wan timeout 10 bash -c '
        exec 3<>"/dev/tcp/$1/113" || exit 1
        printf "%s\r\n" "$2" >&3
        IFS= read -r -t 8 -d "" reply <&3
        reply=${reply%$'"'"'\n'"'"'}
        printf "%s\n" "${reply%$'"'"'\r'"'"'}"' _ "$LAB_ROUTER_OUT" "$2" || true
    lab_in_wan ip route replace "$LAB_WAN_NET.0/24" dev w0 proto kernel scope link src "$LAB_WAN_HOST"
}

stranger=$LAB_WAN_NET.51
reply=$(wan_query "$stranger" "6191, 6667")
[ "$reply" = "6191, 6667 : ERROR : NO-USER" ] || e2e_fail "the stranger $stranger got '$reply', expected NO-USER"
e2e_note "the stranger $stranger, outside: $reply"
# The IRC server's own host, once this computer's connection to it has ended: refused too.
reply=$(wan_query "$LAB_WAN_HOST" "6191, 6667")
[ "$reply" = "6191, 6667 : ERROR : NO-USER" ] ||
    e2e_fail "the IRC server's host got '$reply' after the connection to it had ended, expected NO-USER"
e2e_note "the IRC server's host, its connection ended: $reply"
echo "PASS"
