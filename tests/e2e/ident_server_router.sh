#!/usr/bin/env bash
# End to end: the ident server behind a home router (miniupnpd in a namespace) opens outside
# port 113 with the item "Open port 113 on the router", so an IRC server on the WAN sees the
# user it names; each ROUTER_CASE is one router:
#   natpmp, upnp, pcp   the router speaks only that protocol (pcp: IPv4 and an IPv6 pinhole)
#   refused             the router denies this computer
#   held                another LAN computer holds outside 113 first
#   none                no router daemon at all
#   private             the router's outside address is in the providers' shared range
#   IDENT_SERVER=<built program> ROUTER_CASE=<case> tests/e2e/ident_server_router.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss xdotool nft
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}"
case=${ROUTER_CASE:?ROUTER_CASE names the router}
[ "$case" != private ] || export LAB_WAN_NET=100.64.1
e2e_private_network "$@"
source "$(dirname "$E2E_SCRIPT")/router_lab.sh"
lab_daemons
lab_network
e2e_start_desktop

# expect_user <address> <user>: the WAN's IRC server sees this user over the address.
expect_user() {
    local user
    user=$(lab_irc_user "$1") || true
    [ "$user" = "$2" ] || e2e_fail "over $1 the IRC server sees the user as '$user', expected $2"
    e2e_note "the IRC server sees the user over $1 as $user"
}

# expect_unmapped <when>: the router holds no rule for port 113.
expect_unmapped() {
    local left
    left=$(lab_mappings)
    [ -z "$left" ] || e2e_fail "$1 the router still maps port 113: $left"
    e2e_note "$1 the router maps nothing for port 113"
}

# expect_serving: a lookup on this computer is answered, so the window's thread runs.
expect_serving() {
    local reply
    reply=$(timeout 5 bash -c 'source "$1"; e2e_ident_query "6191, 23"' _ "$(dirname "$E2E_SCRIPT")/e2e.sh") || true
    [ "$reply" = "6191, 23 : USERID : UNIX : guest" ] || e2e_fail "the server does not answer a lookup: '$reply'"
}

# exit_from_menu: Exit chosen in the tray icon's menu.
exit_from_menu() {
    e2e_wait 10 "the tray icon of ident-server" e2e_tray_icon "$LAB_SERVER"
    local icon
    icon=$(e2e_tray_icon "$LAB_SERVER")
    xdotool mousemove --window "$icon" 8 8 sleep 0.1 click 3
    e2e_wait 5 "the menu to open" xdotool search --onlyvisible --pid "$LAB_SERVER" --class ident-server
    xdotool key --clearmodifiers x
}

open_text="Port 113 open on the router at $LAB_ROUTER_OUT"
case $case in
natpmp | upnp)
    lab_router "$case"
    lab_ngircd
    lab_ident_server 0 1 unchecked
    expect_user "$LAB_WAN_HOST" "~someone"
    expect_unmapped "with the item unchecked"
    e2e_stop "$LAB_SERVER"

    lab_ident_server 1 1
    lab_router_said "$open_text"
    grep -qF "$open_text (IPv4, $([ "$case" = upnp ] && echo UPnP || echo NAT-PMP))" "$LAB_SERVER_LOG" ||
        e2e_fail "not the expected protocol: $(grep router "$LAB_SERVER_LOG")"
    [ -n "$(lab_mappings)" ] || e2e_fail "the router has no rule for port 113"
    if [ "$case" = upnp ]; then
        # miniupnpd allows no IGDv2 pinhole below port 1024: IPv6 says so on a line of its own.
        lab_router_said "The router refused: 606 Action not authorized; asking again at"
        grep -qE "ident-server: The router refused: 606 Action not authorized; asking again at [0-9:]+ \(IPv6\)" "$LAB_SERVER_LOG" ||
            e2e_fail "the IPv6 refusal is not on a line of its own"
    fi
    expect_user "$LAB_WAN_HOST" guest
    if [ "$case" = natpmp ]; then
        exit_from_menu
        e2e_wait 10 "ident-server to end after Exit" e2e_gone "$LAB_SERVER"
        expect_unmapped "after Exit"
    else
        kill -TERM "$LAB_SERVER"
        e2e_wait 10 "ident-server to end after SIGTERM" e2e_gone "$LAB_SERVER"
        expect_unmapped "after SIGTERM"
    fi
    # Inactive: nothing asked although the item is checked.
    lab_ident_server 1 0 inactive
    sleep 2
    expect_unmapped "while inactive"
    ! grep -q "ident-server: " "$LAB_SERVER_LOG" || e2e_fail "an inactive server asked the router"
    ;;
pcp)
    lab_router pcp
    lab_ngircd
    lab_ident_server 1 1
    lab_router_said "$open_text (IPv4, PCP)"
    lab_router_said "Port 113 open on the router at 2001:db8:77::2 (IPv6, PCP)"
    expect_user "$LAB_WAN_HOST" guest
    expect_user 2001:db8:113::50 guest
    kill -TERM "$LAB_SERVER"
    e2e_wait 10 "ident-server to end after SIGTERM" e2e_gone "$LAB_SERVER"
    expect_unmapped "after SIGTERM"
    expect_user 2001:db8:113::50 "~someone"
    ;;
refused | held | none | private)
    expected="No router answered (UPnP, NAT-PMP, PCP)"
    case $case in
    refused)
        # Over NAT-PMP and PCP, miniupnpd answers a denied host only after trying every
        # outside port in turn (longer than a request waits); over UPnP it refuses at once.
        lab_router upnp deny 192.168.77.2
        expected="The router refused: 606 Action not authorized"
        ;;
    held)
        lab_router all
        lab_second_lan "$LAB_ID-lan2" 192.168.77.3
        mkdir -p "$E2E_TMP/other"
        cp "$IDENT_SERVER" "$E2E_TMP/other/ident-server"
        printf '[Ident]\r\nActive=1\r\nUserID=other\r\nSystem=UNIX\r\nRouterPort=1\r\n' >"$E2E_TMP/other/ident-server.INI"
        mkdir -m 700 "$E2E_TMP/other/runtime"
        e2e_spawn other ip netns exec "$LAB_ID-lan2" env XDG_RUNTIME_DIR="$E2E_TMP/other/runtime" \
            QT_QPA_PLATFORM=offscreen HOME="$E2E_TMP/other" "$E2E_TMP/other/ident-server"
        e2e_wait 20 "the other computer to hold port 113" grep -qF "ident-server: $open_text" "$E2E_TMP/other.log"
        # NAT-PMP answers first, with another port: it cannot say why.
        expected="The router offered port 114 instead of 113: another computer may hold 113, or the router may not allow it"
        ;;
    private)
        lab_router all
        expected="The router's outside address $LAB_ROUTER_OUT is not public"
        ;;
    esac
    lab_ident_server 1 1
    # While the router is asked (UPnP's discovery alone takes a second), lookups are answered:
    # the window's thread, which serves them, never waits for the router.
    expect_serving
    if [ "$case" = none ] && grep -qF "ident-server: $expected" "$LAB_SERVER_LOG"; then
        e2e_fail "the lookup was answered only after the router had been asked"
    fi
    lab_router_said "$expected"
    expect_serving
    lab_mappings | grep -q "192.168.77.2" && e2e_fail "the router maps port 113 to this computer: $(lab_mappings)"
    e2e_note "nothing mapped to this computer"
    ;;
*)
    e2e_fail "unknown ROUTER_CASE $case"
    ;;
esac
echo "PASS"
