#!/usr/bin/env bash
# End to end: the ident server's router mapping over its life, against miniupnpd in namespaces
# speaking one protocol (LIFE_PROTOCOL natpmp, pcp or upnp); each LIFE_CASE is one story:
#   move      the host leaves one router for another: the second holds the mapping within 5 s
#             and an IRC server behind it sees the user; the first holds none
#   sigterm   SIGTERM at 0, 0.1, ... 2 s after the start: nothing is left on the router
#   crash     kill -9 leaves the mapping and its record in the settings; a start with the item
#             on takes it over (one forward, still open), a start with it off gives it back
#   IDENT_SERVER=<built program> LIFE_CASE=<case> LIFE_PROTOCOL=<protocol> tests/e2e/ident_server_router_life.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss nft
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}"
story=${LIFE_CASE:?LIFE_CASE names the story}
protocol=${LIFE_PROTOCOL:?LIFE_PROTOCOL names the router protocol}
e2e_private_network "$@"
source "$(dirname "$E2E_SCRIPT")/router_lab.sh"
lab_daemons
lab_network
e2e_start_desktop

case $protocol in
natpmp) holder=NAT-PMP ;;
pcp) holder=PCP ;;
upnp) holder=UPnP ;;
*) e2e_fail "unknown LIFE_PROTOCOL $protocol" ;;
esac
open_text="Port 113 open on the router at $LAB_ROUTER_OUT (IPv4, $holder)"

# start_server <RouterPort 0|1> <log name> [keep]: the ident server, active, in this LAN host;
# "keep" starts it again beside the settings of the last run. Its pid in LAB_SERVER.
start_server() {
    if [ "${3:-}" = keep ]; then
        sed -i "s/^RouterPort=.*/RouterPort=$1\r/" "$app/ident-server.INI"
    else
        rm -rf "$E2E_TMP/app"
        e2e_ident_server_app "$IDENT_SERVER" 1
        printf 'RouterPort=%s\r\n' "$1" >>"$app/ident-server.INI"
    fi
    LAB_STARTED=$(date +%s%N)
    e2e_spawn "$2" env HOME="$app" "$app/ident-server"
    LAB_SERVER=$E2E_LAST_PID
    LAB_SERVER_LOG=$E2E_TMP/$2.log
}

# expect_unmapped <router 1|2> <when>: that router holds no rule for port 113.
expect_unmapped() {
    local left
    lab_use_router "$1"
    left=$(lab_mappings)
    lab_use_router 1
    [ -z "$left" ] || e2e_fail "$2 router $1 still maps port 113: $left"
    e2e_note "$2 router $1 maps nothing for port 113"
}

mapped() { [ -n "$(lab_mappings)" ]; }

# The IPv4 forwards of outside 113 on the current router, one a line.
forwards() { lab_mappings | grep -c 'dnat' || true; }

case $story in
move)
    LAB_NGIRCD_MORE=198.51.100.50
    lab_second_router
    lab_router "$protocol"
    lab_use_router 2
    lab_router "$protocol"
    lab_use_router 1
    lab_ngircd
    start_server 1 ident-server
    e2e_wait 15 "ident-server to listen on port 113" e2e_listening 113
    lab_router_said "$open_text"
    mapped || e2e_fail "the first router has no rule for port 113"
    moved=$(date +%s%N)
    lab_move
    lab_use_router 2
    e2e_wait 5 "the second router to map port 113 within 5 s of the move" mapped
    e2e_note "the second router maps port 113 after $((($(date +%s%N) - moved) / 1000000)) ms"
    lab_use_router 1
    lab_router_said "Port 113 open on the router at 198.51.100.1 (IPv4, $holder)"
    user=$(lab_irc_user 198.51.100.50) || true
    [ "$user" = guest ] || e2e_fail "behind the second router the IRC server sees the user as '$user', expected guest"
    e2e_note "behind the second router the IRC server sees the user as guest"
    expect_unmapped 1 "after the move"
    lab_leave_first
    kill -TERM "$LAB_SERVER"
    e2e_wait 10 "ident-server to end after SIGTERM" e2e_gone "$LAB_SERVER"
    expect_unmapped 2 "after SIGTERM"
    ;;
sigterm)
    lab_router "$protocol"
    slowest=0 granted=0
    for offset in 0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2 1.3 1.4 1.5 1.6 1.7 1.8 1.9 2.0; do
        start_server 1 "term-$offset"
        sleep "$offset"
        termed=$(date +%s%N)
        kill -TERM "$LAB_SERVER"
        e2e_wait 10 "ident-server to end after SIGTERM at $offset s" e2e_gone "$LAB_SERVER"
        took=$((($(date +%s%N) - termed) / 1000000))
        ((took <= slowest)) || slowest=$took
        sleep 0.5 # a request the router answers late is still counted
        ! grep -q "ident-server: Port 113 open" "$LAB_SERVER_LOG" || granted=$((granted + 1))
        left=$(lab_mappings)
        [ -z "$left" ] || e2e_fail "SIGTERM $offset s after the start left on the router: $left
$(cat "$LAB_SERVER_LOG")"
    done
    e2e_note "nothing left after SIGTERM at 0 to 2 s after the start ($granted of 21 came while a port was open, the others before or during a request); the slowest end took $slowest ms"
    ;;
crash)
    lab_router "$protocol"
    start_server 1 first
    lab_router_said "$open_text"
    e2e_wait 5 "the record of the mapping in the settings" grep -q "^RouterLeftover=$holder " "$app/ident-server.INI"
    kill -KILL "$LAB_SERVER"
    e2e_wait 5 "ident-server to end after kill -9" e2e_gone "$LAB_SERVER"
    mapped || e2e_fail "the mapping went with the crash: the test sees nothing to give back"
    before=$(forwards)
    e2e_note "kill -9 leaves $before forward(s) and: $(grep RouterLeftover "$app/ident-server.INI" | tr -d '\r')"

    # The item on: the next start takes it over (given back, then asked again).
    start_server 1 again keep
    lab_router_said "$open_text"
    sleep 1
    [ "$(forwards)" = "$before" ] || e2e_fail "after the restart the router holds $(forwards) forwards: $(lab_mappings)"
    e2e_note "a start with the item on holds the mapping again, $before forward(s)"
    kill -KILL "$LAB_SERVER"
    e2e_wait 5 "ident-server to end after kill -9" e2e_gone "$LAB_SERVER"

    # The item off: the next start gives it back.
    start_server 0 off keep
    e2e_wait 10 "the start with the item off to give the mapping back" bash -c "! ip netns exec $LAB_ROUTER nft list table inet lab | grep -q 'dport 113 '"
    # (An IPv6 request that this router never answers stays recorded until its lease would end.)
    e2e_wait 5 "the record of the IPv4 mapping to go" \
        bash -c "! grep -q '^RouterLeftover=.*$holder IPv4' '$app/ident-server.INI'"
    e2e_note "after the start with the item off: $(grep RouterLeftover "$app/ident-server.INI" | tr -d '\r')"
    expect_unmapped 1 "after a start with the item off"
    e2e_stop "$LAB_SERVER"
    ;;
*)
    e2e_fail "unknown LIFE_CASE $story"
    ;;
esac
[ -z "${LIFE_KEEP:-}" ] || cp "$E2E_TMP"/*.log "$LIFE_KEEP"/
echo "PASS"
