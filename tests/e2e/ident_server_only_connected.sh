#!/usr/bin/env bash
# End to end: ident-server with "Answer only hosts I am connected to" in its settings, run by an
# ordinary user (nobody) with only the port 113 capability; the IRC server ngircd (run as daemon)
# sees the user as guest over IPv4 and IPv6 when nobody is the one connected to it, and as
# unconfirmed (~) when another user (root) is; a host nobody is connected to gets NO-USER, over
# either family.
#   IDENT_SERVER=<built program> tests/e2e/ident_server_only_connected.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss setcap setpriv
ngircd=$(peer_program ngircd ngircd)
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}"
e2e_private_network "$@"
e2e_start_desktop
# Two more addresses of this namespace: hosts that nobody is connected to.
ip addr add 192.0.2.9/32 dev lo
ip addr add 2001:db8::9/128 dev lo nodad

e2e_ident_server_app "$IDENT_SERVER" 1
printf 'OnlyConnectedHosts=1\r\n' >>"$app/ident-server.INI"
e2e_spawn_ident_server_as_nobody
e2e_wait 10 "the tray icon of ident-server" e2e_tray_icon "$server"

conf=$(e2e_ngircd_conf "127.0.0.1,::1")
# ngircd started by root runs as nobody unless told otherwise: then its own connections to the
# clients would be nobody's. It runs as the user daemon here.
id daemon >/dev/null 2>&1 || e2e_skip "no user daemon to run ngircd as"
sed -i 's/^\[Global\]$/[Global]\n\tServerUID = daemon\n\tServerGID = daemon/' "$conf"
e2e_spawn ngircd "$ngircd" --nodaemon --config "$conf"
e2e_wait 10 "ngircd to listen" e2e_listening 6667
touch "$E2E_TMP/irc.log"
chmod 666 "$E2E_TMP/irc.log"
registered=0

# nobody_irc_user <nick> <address>: e2e_irc_user run as the user the server runs as.
nobody_irc_user() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
        bash -c "$(declare -f e2e_irc_user); E2E_TMP=\$1; shift; e2e_irc_user \"\$@\"" _ "$E2E_TMP" "$@"
}

# ident_query_to <address> <query line>: the reply of the server to a query sent to port 113 of
# <address>, an address of this namespace, which is then the asker's address too.
ident_query_to() {
    local reply=
    exec 3<>"/dev/tcp/$1/113" || return 1
    printf '%s\r\n' "$2" >&3
    IFS= read -r -t 10 -d '' reply <&3 || true
    exec 3<&-
    reply=${reply%$'\n'}
    printf '%s\n' "${reply%$'\r'}"
}

for address in 127.0.0.1 ::1; do
    nick=tester$((++registered))
    user=$(nobody_irc_user "$nick" "$address") || true
    [ "$user" = guest ] || e2e_fail "over $address the IRC server sees the user as '$user', expected guest without ~"
    e2e_note "connected as nobody over $address: ngircd sees $user"

    # The same IRC server, reached only by another user's connection (root's).
    nick=tester$((++registered))
    user=$(e2e_irc_user "$nick" "$address") || true
    [ "$user" = "~someone" ] || e2e_fail "over $address root's connection was answered: the IRC server sees '$user'"
    e2e_note "connected as root over $address: ngircd sees $user"
done

for address in 192.0.2.9 2001:db8::9; do
    reply=$(ident_query_to "$address" "6191, 23") || true
    [ "$reply" = "6191, 23 : ERROR : NO-USER" ] || e2e_fail "the stranger $address got '$reply', expected NO-USER"
    e2e_note "the stranger $address gets: $reply"
done
# A query from a host nobody is connected to, asking about a pair of a connection that is nobody's
# (the server's own, on port 113): still refused.
reply=$(ident_query_to 192.0.2.9 "113, 6191") || true
[ "$reply" = "113, 6191 : ERROR : NO-USER" ] || e2e_fail "a query naming port 113 got '$reply'"

e2e_stop "$server"
grep -c "OnlyConnectedHosts=1" "$app/ident-server.INI" >/dev/null || e2e_fail "the setting was lost: $(cat "$app/ident-server.INI")"
echo "PASS"
