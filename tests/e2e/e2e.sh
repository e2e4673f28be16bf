# Shared pieces of the end-to-end tests (sourced): skips, a private network namespace,
# a desktop (Xvfb + icewm with its tray), processes stopped by their ids, bounded waits.

E2E_SKIP=77                      # ctest's SKIP_RETURN_CODE for these tests
E2E_PIDS=()                      # everything the test started, stopped in reverse order
E2E_TMP=$(mktemp -d /tmp/ident-e2e.XXXXXX)
E2E_SCRIPT=$(readlink -f "$0")     # the test itself, run again inside the namespace
export PATH=$PATH:/usr/sbin:/sbin
# A runtime folder of the test's own, as a desktop session has one (Qt warns without it).
mkdir -m 700 "$E2E_TMP/runtime"
export XDG_RUNTIME_DIR=$E2E_TMP/runtime

e2e_skip() { echo "SKIP: $*"; exit "$E2E_SKIP"; }
e2e_fail() {
    echo "FAIL: $*" >&2
    e2e_dump_logs
    exit 1
}
e2e_note() { echo "-- $*"; }

e2e_dump_logs() {
    local log
    for log in "$E2E_TMP"/*.log; do
        [ -s "$log" ] || continue
        echo "---- ${log##*/} (last lines)" >&2
        tail -n 15 "$log" >&2
    done
}

e2e_cleanup() {
    local i pid
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${E2E_PIDS[i]}
        kill -TERM "$pid" 2>/dev/null || continue
        for _ in $(seq 20); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

e2e_need_root() {
    [ "$(id -u)" -eq 0 ] || e2e_skip "needs root (private network namespace, port 113); run ctest as root"
}

# e2e_need_tools <command>...: skips when one is missing, naming its Debian package list.
e2e_need_tools() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null 2>&1 ||
            e2e_skip "$tool is not installed (packages: scripts/packages/e2e.txt)"
    done
}

# e2e_need_file <path>...: skips when a program under test has not been built.
e2e_need_file() {
    local file
    for file; do
        [ -x "$file" ] || e2e_skip "$file is not built"
    done
}

# peer_path <program> <package>: the path of a peer daemon's program, unpacked from its Debian
# package into the peers' folder ($IDENT_PEERS, filled by ./build.sh test; the package itself
# is never installed). Fails with the reason in $peer_reason when the package could not be had.
peer_path() {
    local program=$1 package=$2 dir
    peer_reason=
    if [ -z "${IDENT_PEERS:-}" ]; then
        peer_reason="no peers' folder (IDENT_PEERS) is set"
    elif [ -f "$IDENT_PEERS/$package.unavailable" ]; then
        peer_reason=$(cat "$IDENT_PEERS/$package.unavailable")
    elif [ ! -f "$IDENT_PEERS/$package/.version" ]; then
        peer_reason="not fetched into $IDENT_PEERS (./build.sh test fetches it)"
    else
        for dir in usr/sbin usr/bin sbin bin; do
            [ -x "$IDENT_PEERS/$package/$dir/$program" ] || continue
            echo "$IDENT_PEERS/$package/$dir/$program"
            return 0
        done
        peer_reason="the package has no program $program"
    fi
    return 1
}

# peer_program <program> <package>: as peer_path, but skips the test, naming the package,
# when it cannot be had. Use as: ngircd=$(peer_program ngircd ngircd)
peer_program() {
    peer_path "$@" && return 0
    echo "SKIP: peer package $2 is not available: $peer_reason" >&2
    exit "$E2E_SKIP"
}

# e2e_private_network "$@": runs the rest of the calling script in a network namespace
# of its own, with only lo, up; so port 113 and fixed peer ports clash with nothing.
e2e_private_network() {
    if [ -z "${E2E_IN_NETNS:-}" ]; then
        unshare -n true 2>/dev/null || e2e_skip "cannot make a network namespace (unshare -n)"
        rm -rf "$E2E_TMP"
        trap - EXIT
        E2E_IN_NETNS=1 exec unshare -n -- bash "$E2E_SCRIPT" "$@"
    fi
    ip link set lo up || e2e_fail "cannot bring lo up"
}

# e2e_wait <seconds> <what> <command>...: polls the command every 0.1 s until it succeeds.
e2e_wait() {
    local seconds=$1 what=$2 i
    shift 2
    for ((i = 0; i < seconds * 10; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    e2e_fail "timed out after ${seconds}s waiting for $what"
}

# e2e_spawn <log name> <command>...: starts a process in the background, remembered for cleanup.
e2e_spawn() {
    local log=$1
    shift
    "$@" >"$E2E_TMP/$log.log" 2>&1 &
    E2E_LAST_PID=$!
    E2E_PIDS+=("$E2E_LAST_PID")
}

# e2e_ident_server_app <program> <active 0|1>: a copy of the ident server in $E2E_TMP/app with
# settings of its own beside it (UserID guest, System UNIX), so nobody's own settings are touched.
e2e_ident_server_app() {
    app=$E2E_TMP/app
    mkdir -p "$app"
    cp "$1" "$app/ident-server"
    printf '[Ident]\r\nActive=%s\r\nUserID=guest\r\nSystem=UNIX\r\n' "$2" >"$app/ident-server.INI"
    # A runtime folder of its own: the one-instance lock and socket of this test only.
    export XDG_RUNTIME_DIR=$app/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
}

# e2e_spawn_ident_server_as_nobody: starts the copy of e2e_ident_server_app as the user "nobody",
# owning its folder and granted port 113, and waits until it listens; $server is its pid.
e2e_spawn_ident_server_as_nobody() {
    id nobody >/dev/null 2>&1 || e2e_skip "no user nobody to run the server as"
    chmod 755 "$E2E_TMP"
    mkdir "$app/home"
    chown -R nobody "$app"
    setcap cap_net_bind_service=+ep "$app/ident-server" || e2e_skip "cannot set file capabilities in $E2E_TMP"
    e2e_spawn ident-server setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env HOME="$app/home" "$app/ident-server"
    server=$E2E_LAST_PID
    e2e_wait 15 "ident-server to listen on port 113" e2e_listening 113
}

# e2e_stop <pid>: stops one process started by e2e_spawn, gracefully first; bounded.
e2e_stop() {
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 30); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# e2e_listening <port>: true when something listens on 127.0.0.1 or any address at <port>.
e2e_listening() {
    ss -Hltn "sport = :$1" | grep -q .
}

# e2e_ident_query <query line>: sends the line (with CR LF) to 127.0.0.1:113 and prints
# everything the server sends back before it closes, without a trailing CR LF; bounded.
e2e_ident_query() {
    local reply=
    exec 3<>/dev/tcp/127.0.0.1/113 || return 1
    printf '%s\r\n' "$1" >&3
    IFS= read -r -t 10 -d '' reply <&3 || true
    exec 3<&-
    reply=${reply%$'\n'}
    printf '%s\n' "${reply%$'\r'}"
}

e2e_tray_ready() {
    xwininfo -root -tree | grep -q '"SystemTray"'
}

# e2e_display_taken <n>: true while a live X server holds display n's lock file.
e2e_display_taken() {
    local pid
    pid=$(tr -dc '0-9' 2>/dev/null <"/tmp/.X$1-lock") || return 1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

e2e_x_ready() {
    xwininfo -root >/dev/null 2>&1
}

e2e_wm_ready() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# e2e_start_desktop [no-tray]: Xvfb on a free display, then icewm with its taskbar and tray
# (in the win95 theme, whose title bars leave room for the titles of these small windows);
# with no-tray, icewm runs without a notification area, as some desktops do.
# Tests in network namespaces of their own cannot see each other's X sockets, so Xvfb's own
# search for a free display could give two of them the same one; the display is chosen
# here, one test at a time, and the choice is held until the new server has its lock file.
e2e_start_desktop() {
    e2e_need_tools Xvfb icewm xwininfo xdotool xprop flock
    mkdir -p "$E2E_TMP/home/.icewm"
    [ "${1:-}" != no-tray ] || echo 'TaskBarEnableSystemTray=0' >"$E2E_TMP/home/.icewm/preferences"
    local display
    exec 8>/tmp/ident-e2e-display.lock
    flock -w 30 8 || e2e_fail "could not take the display lock"
    for ((display = 20; display < 1000; display++)); do
        e2e_display_taken "$display" || break
    done
    # Without the lock: held open by Xvfb, it would keep every other test waiting until this one ends.
    e2e_spawn xvfb Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp 8>&-
    e2e_wait 10 "Xvfb's lock file" e2e_display_taken "$display"
    exec 8>&-
    export DISPLAY=":$display"
    # The programs draw on this X server, whatever platform the caller's environment names.
    export QT_QPA_PLATFORM=xcb
    e2e_wait 10 "Xvfb" e2e_x_ready
    local ready=e2e_tray_ready attempt i
    [ "${1:-}" != no-tray ] || ready=e2e_wm_ready
    # On a loaded machine icewm now and then gives up on a display that has just come up;
    # it is started again then, a bounded number of times.
    for attempt in 1 2 3; do
        e2e_spawn icewm env HOME="$E2E_TMP/home" icewm --theme=win95
        for ((i = 0; i < 100; i++)); do
            "$ready" && return 0
            e2e_gone "$E2E_LAST_PID" && break
            sleep 0.1
        done
        e2e_gone "$E2E_LAST_PID" || e2e_fail "timed out after 10s waiting for icewm ($ready)"
        e2e_note "icewm ended at start (attempt $attempt); starting it again"
    done
    e2e_fail "icewm did not start"
}

# e2e_frame <window>: the outermost window holding it (the window manager's frame).
e2e_frame() {
    local id=$1 info _
    for _ in 1 2 3 4 5 6 7 8; do
        info=$(xwininfo -tree -id "$id") || break
        grep -q '^ *Parent window id: .*(the root window)' <<<"$info" && break
        id=$(sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$info")
    done
    echo "$id"
}

# e2e_window <title>: ids of the visible windows with exactly this title.
e2e_window() {
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null
}

# e2e_server_window <pid>: the ident server's top-level window of that process that the window
# manager manages (it carries WM_STATE); fails while there is none.
e2e_server_window() {
    local id
    for id in $(xdotool search --pid "$1" --name '^Ident Server$' 2>/dev/null); do
        xprop -id "$id" WM_STATE 2>/dev/null | grep -q 'window state' && { echo "$id"; return 0; }
    done
    return 1
}

# e2e_server_minimized <pid>: true while that window is minimized on the taskbar (iconic).
e2e_server_minimized() { xprop -id "$(e2e_server_window "$1")" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }

# e2e_tray_icon <pid>: the id of the tray icon window of that process (embedded by icewm).
e2e_tray_icon() {
    local id
    for id in $(xdotool search --pid "$1" 2>/dev/null); do
        if xwininfo -tree -id "$id" 2>/dev/null | grep -q '^ *Parent window id: .*"YXTrayEmbedder"'; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

# e2e_click <window> <x> <y>: a left click at a point of the window, in its own coordinates.
e2e_click() {
    xdotool mousemove --window "$1" "$2" "$3" sleep 0.1 click 1
}

# e2e_drag <window> <x1> <y1> <x2> <y2>: presses the left button at one point, moves
# in steps to the other and releases it there, as a hand selecting text would.
e2e_drag() {
    local w=$1 x1=$2 y1=$3 x2=$4 y2=$5 step
    xdotool mousemove --window "$w" "$x1" "$y1" sleep 0.1 mousedown 1
    for step in 1 2 3 4; do
        xdotool mousemove --window "$w" $((x1 + (x2 - x1) * step / 4)) $((y1 + (y2 - y1) * step / 4)) sleep 0.05
    done
    xdotool mouseup 1
}

# e2e_clipboard: what the clipboard holds now (empty when nothing owns it).
e2e_clipboard() {
    timeout 5 xclip -o -selection clipboard 2>/dev/null
}

# e2e_gone <pid>: true once the process has ended.
e2e_gone() {
    ! kill -0 "$1" 2>/dev/null || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null
}

# e2e_ngircd_conf <listen addresses>: writes the configuration of an IRC server that asks the
# ident service of every client (it only does so with its resolver on) and listens on port 6667
# of the addresses given (comma-separated); prints the file's path.
e2e_ngircd_conf() {
    mkdir -p "$E2E_TMP/ngircd"
    cat >"$E2E_TMP/ngircd/ngircd.conf" <<CONF
[Global]
	Name = irc.e2e.test
	Info = end-to-end test server
	Listen = $1
	Ports = 6667
	MotdPhrase = "end-to-end test"
	PidFile =
[Options]
	DNS = yes
	Ident = yes
	PAM = no
CONF
    echo "$E2E_TMP/ngircd/ngircd.conf"
}

# e2e_irc_user <nick> <address> [<port>]: registers over <address> (port 6667) as a client that claims
# to be "someone", prints the user name the server gives it in WHOIS; the welcome line goes to irc.log.
e2e_irc_user() {
    local nick=$1 address=$2 port=${3:-6667} line fields deadline=$((SECONDS + 20))
    exec 3<>"/dev/tcp/$address/$port" || return 1
    printf 'NICK %s\r\nUSER someone 0 * :End-to-end test\r\n' "$nick" >&3
    while ((SECONDS < deadline)) && IFS= read -r -t 20 line <&3; do
        line=${line%$'\r'}
        echo "$line" >>"$E2E_TMP/irc.log"
        case $line in
        PING*) printf 'PONG %s\r\n' "${line#PING }" >&3 ;;
        *" 001 "*) printf 'WHOIS %s\r\n' "$nick" >&3 ;;
        *" 311 "*)
            read -r -a fields <<<"$line"
            echo "${fields[4]}"
            printf 'QUIT\r\n' >&3
            break
            ;;
        esac
    done
    exec 3>&-
}
