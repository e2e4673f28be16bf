#!/usr/bin/env bash
# End to end: ident-server, run by an ordinary user with only the port 113 capability (as
# the install grants it), starts serving from its settings in the tray; two IRC servers
# (ngircd, InspIRCd) see the user it names over IPv4 and IPv6; a tray click brings the window
# back; closing it saves.
#   IDENT_SERVER=<built program> tests/e2e/ident_server_irc.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss setcap setpriv
ngircd=$(peer_program ngircd ngircd)
inspircd=$(peer_program inspircd inspircd)
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}"
e2e_private_network "$@"
e2e_start_desktop

# A copy of the program in a folder of its own, owned by the user "nobody": its settings
# file lies beside it, so nothing of anyone's own settings is read or written.
e2e_ident_server_app "$IDENT_SERVER" 1
settings=$app/ident-server.INI
e2e_spawn_ident_server_as_nobody
ss -Hltnp 'sport = :113' | grep -q "pid=$server," || e2e_fail "port 113 is not held by the server: $(ss -Hltnp)"
[ "$(ps -o user= -p "$server")" = nobody ] || e2e_fail "the server does not run as nobody"
e2e_wait 10 "the tray icon of ident-server" e2e_tray_icon "$server"
[ -z "$(e2e_window "Ident Server")" ] || e2e_fail "the window is shown although the start was active"
e2e_note "serving from the tray"

conf=$(e2e_ngircd_conf "127.0.0.1,::1")
e2e_spawn ngircd "$ngircd" --nodaemon --config "$conf"
e2e_wait 10 "ngircd to listen" e2e_listening 6667
registered=0

# Over each family the IRC server asks the ident service over that family.
for address in 127.0.0.1 ::1; do
    nick=tester$((++registered))
    user=$(e2e_irc_user "$nick" "$address") || true
    grep -q " 001 $nick .*$nick!guest@" "$E2E_TMP/irc.log" ||
        e2e_fail "the IRC welcome over $address does not name $nick!guest@ (ident answer not taken?)"
    [ "$user" = guest ] || e2e_fail "over $address the IRC server sees the user as '$user', expected guest without ~"
    e2e_note "ngircd sees the user over $address as $user"
done

# InspIRCd, the second IRC server, on port 6668 of both families; its modules come from
# the unpacked package, not from where an installed one would have them.
mkdir "$E2E_TMP/inspircd"
inspircd_lib=${inspircd%/sbin/inspircd}/lib/inspircd
cat >"$E2E_TMP/inspircd/inspircd.conf" <<EOF
<path configdir="$E2E_TMP/inspircd" datadir="$E2E_TMP/inspircd" logdir="$E2E_TMP/inspircd" moduledir="$inspircd_lib/modules">
<server name="irc.e2e.test" description="end-to-end test server" network="e2e">
<admin name="e2e" nick="e2e" email="e2e@irc.e2e.test">
<bind address="127.0.0.1" port="6668" type="clients">
<bind address="::1" port="6668" type="clients">
<connect name="main" allow="*" timeout="60" localmax="100" globalmax="100" maxchans="20">
<module name="ident">
<ident timeout="5">
<dns timeout="1">
<pid file="$E2E_TMP/inspircd/inspircd.pid">
<log method="file" type="* -USERINPUT -USEROUTPUT" level="default" target="$E2E_TMP/inspircd-irc.log">
EOF
e2e_spawn inspircd "$inspircd" --nofork --runasroot --config "$E2E_TMP/inspircd/inspircd.conf"
e2e_wait 10 "InspIRCd to listen" e2e_listening 6668
for address in 127.0.0.1 ::1; do
    nick=tester$((++registered))
    user=$(e2e_irc_user "$nick" "$address" 6668) || true
    [ "$user" = guest ] || e2e_fail "over $address InspIRCd sees the user as '$user', expected guest without ~"
    e2e_note "InspIRCd sees the user over $address as $user"
done

# Back from the tray with a click on its icon.
e2e_click "$(e2e_tray_icon "$server")" 8 8
e2e_wait 10 "the window to come back after the tray click" e2e_window "Ident Server"
window=$(e2e_window "Ident Server" | head -n 1)
e2e_note "window back after the tray click"

# Change the User ID as a user would (the edit is at 65,45 in the window), then close
# the window with Alt+F4: the settings file must hold the new text.
e2e_click "$window" 120 55
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 visitor
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
e2e_wait 10 "ident-server to end after its window closed" e2e_gone "$server"
expected=$'[Ident]\r\nActive=1\r\nUserID=visitor\r\nSystem=UNIX\r\n'
[ "$(cat "$settings")" = "${expected%$'\n'}" ] ||
    e2e_fail "settings after exit: $(od -c "$settings" | head -n 8)"
e2e_note "settings written at exit"

# With the server gone, the same kind of client is marked as unconfirmed: the check above
# tells an ident answer from none.
for address in 127.0.0.1 ::1; do
    nick=later$((++registered))
    user=$(e2e_irc_user "$nick" "$address") || true
    [ "$user" = "~someone" ] ||
        e2e_fail "without the ident server the IRC server sees '$user' over $address, expected ~someone"
    e2e_note "without the ident server over $address: $user"
done
echo "PASS"
