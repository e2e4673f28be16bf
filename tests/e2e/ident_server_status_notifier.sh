#!/usr/bin/env bash
# End to end: on a desktop whose tray is a StatusNotifier host (a panel on the session bus, as
# KDE's and GNOME's are), ident-server, active in its settings, registers its item; the panel
# reads the title "Ident Server" and the installed icon's name "ident-server"; activating the
# item brings the window back. With HOST_CASE=late the panel comes 4 s after the program (which
# waits minimized on the taskbar until then), as at a login where autostart runs first.
#   IDENT_SERVER=<built program> STATUS_NOTIFIER_HOST=<built helper> [HOST_CASE=late] tests/e2e/ident_server_status_notifier.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

e2e_need_root
e2e_need_tools unshare ip ss dbus-daemon gdbus xprop
e2e_need_file "${IDENT_SERVER:?IDENT_SERVER names the program under test}" \
    "${STATUS_NOTIFIER_HOST:?STATUS_NOTIFIER_HOST names the test host}"
e2e_private_network "$@"
# X without a tray of its own: the session bus's host is the only tray.
e2e_start_desktop no-tray

# The icon as the package installs it, where the desktop looks for the user's icons.
icons=$E2E_TMP/home/.local/share/icons/hicolor
mkdir -p "$icons/48x48/apps"
cp /usr/share/icons/hicolor/index.theme "$icons/" 2>/dev/null ||
    printf '[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n' >"$icons/index.theme"
cp "$(dirname "$0")/../../identserver/pictures/ident-server-48.png" "$icons/48x48/apps/ident-server.png"

export DBUS_SESSION_BUS_ADDRESS=unix:path=$E2E_TMP/bus
e2e_spawn dbus-daemon dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
e2e_wait 10 "the session bus" test -S "$E2E_TMP/bus"
start_host() {
    e2e_spawn host "$STATUS_NOTIFIER_HOST"
    e2e_wait 10 "the StatusNotifier host" grep -q '^watching$' "$E2E_TMP/host.log"
}
[ "${HOST_CASE:-}" = late ] || start_host

e2e_ident_server_app "$IDENT_SERVER" 1
e2e_spawn ident-server env HOME="$E2E_TMP/home" "$app/ident-server"
server=$E2E_LAST_PID
e2e_wait 15 "ident-server to listen on port 113" e2e_listening 113
if [ "${HOST_CASE:-}" = late ]; then
    iconic() {
        local id
        for id in $(xdotool search --pid "$server" --name '^Ident Server$' 2>/dev/null); do
            xprop -id "$id" WM_STATE 2>/dev/null | grep -q 'window state: Iconic' && return 0
        done
        return 1
    }
    e2e_wait 10 "the window, minimized on the taskbar for want of a tray" iconic
    sleep 4
    start_host
fi
e2e_wait 15 "the item to register" grep -q '^item ' "$E2E_TMP/host.log"
no_window() { [ -z "$(e2e_window "Ident Server")" ]; }
e2e_wait 10 "the window to go into the tray" no_window
read -r _ service path < <(grep '^item ' "$E2E_TMP/host.log" | head -n 1)

property() {
    gdbus call --session --dest "$service" --object-path "$path" \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"
}
title=$(property Title)
[ "$title" = "(<'Ident Server'>,)" ] || e2e_fail "the item's Title: $title"
icon=$(property IconName)
[ "$icon" = "(<'ident-server'>,)" ] || e2e_fail "the item's IconName: $icon"
e2e_note "item $service: Title $title, IconName $icon"

# The panel's click on the item: the window comes back.
gdbus call --session --dest "$service" --object-path "$path" --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
e2e_wait 10 "the window after activating the item" e2e_window "Ident Server"
e2e_note "activated: the window is back"
echo "PASS"
