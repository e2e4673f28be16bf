#!/usr/bin/env bash
# Runs the same ident loads against three servers side by side: ours (identserver-driver),
# identserver-minimal (a bare epoll responder of ours, the practical limit on one core) and
# Debian's oidentd, each alone in a private network namespace on 127.0.0.1:113. Prints the
# replies per second of each, ours/minimal and ours/oidentd, and system calls per reply.
#   bench/compare-oidentd.sh [build-dir]      (root; packages oidentd and iproute2, and
#                                              linux-perf or else strace for the call counts)
# Loads: C=1 (LOOKUPS1 lookups one at a time), C=CONCURRENCY (LOOKUPS lookups) and the same
# with IDLE idle connections held open (IDLE=0 leaves it out). The three servers stay up for
# the whole run and take turns, one run each of a load in a rotating order, ROUNDS times, so
# that the columns are measured seconds apart on a machine whose load drifts. The tables
# show the median over the rounds with the spread (lowest to highest) in brackets; ratios are
# medians of the per-round ratios. Every reply is checked (pair, USERID, and for ours and the
# minimal one system UNIX and user guest); wrong or failed lookups are listed at the end.
# SERVER_CPU and LOAD_CPUS (taskset lists, unset by default) pin the servers (all to the same
# CPUs) and the load tool, e.g. SERVER_CPU=2 LOAD_CPUS=4-7 on a quiet machine.
# SYSCALLS=perf|strace|none picks how calls are counted (default: perf when its syscall
# tracepoint works, else strace when installed): one more run per server and load with
# SYSCALL_LOOKUPS lookups, counting every call of the server process and its children.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
LOOKUPS=${LOOKUPS:-10000} LOOKUPS1=${LOOKUPS1:-3000} CONCURRENCY=${CONCURRENCY:-100} IDLE=${IDLE:-2000}
ROUNDS=${ROUNDS:-7} SYSCALL_LOOKUPS=${SYSCALL_LOOKUPS:-5000}
LOAD=$build/bin/identload DRIVER=$build/bin/identserver-driver MINIMAL=$build/bin/identserver-minimal
for tool in "$LOAD" "$DRIVER" "$MINIMAL"; do
    [ -x "$tool" ] || { echo "missing $tool: build first (cmake --build $build)" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces, port 113)" >&2; exit 2; }
command -v oidentd >/dev/null || { echo "needs oidentd (apt-get install oidentd)" >&2; exit 2; }
if [ -z "${SYSCALLS:-}" ]; then
    if perf stat -x, -e raw_syscalls:sys_enter true >/dev/null 2>&1; then
        SYSCALLS=perf
    elif command -v strace >/dev/null; then
        SYSCALLS=strace
    else
        SYSCALLS=none
    fi
fi

names=(ours minimal oidentd)
declare -A pid
results=$(mktemp) counts=$(mktemp)
cleanup() {
    for name in "${!pid[@]}"; do kill "${pid[$name]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -f "$results" "$counts"
}
trap cleanup EXIT

# launch <name> <command...>: starts the server in a network namespace of its own (it lives
# as long as the server does) and waits until it listens on port 113.
launch() {
    local name=$1; shift
    local pin=()
    [ -n "${SERVER_CPU:-}" ] && pin=(taskset -c "$SERVER_CPU")
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${pin[@]}" "$@" >/dev/null 2>&1 &
    pid[$name]=$!
    for _ in $(seq 100); do
        nsenter -t "${pid[$name]}" -n ss -ltnH 'sport = :113' 2>/dev/null | grep -q . && return 0
        sleep 0.05
    done
    echo "$name did not start listening on port 113" >&2
    exit 1
}
launch ours env QT_QPA_PLATFORM=offscreen "$DRIVER" 113 guest UNIX
launch minimal "$MINIMAL" 113 guest UNIX 127.0.0.1
launch oidentd oidentd -i -S -q -a 127.0.0.1 -p 113

# load <name> <concurrency> <lookups> <idle>: one identload run in the server's namespace.
load() {
    local checks=() pin=()
    [ "$1" != oidentd ] && checks=(--user guest --system UNIX)
    [ -n "${LOAD_CPUS:-}" ] && pin=(taskset -c "$LOAD_CPUS")
    nsenter -t "${pid[$1]}" -n timeout 120 "${pin[@]}" "$LOAD" --port 113 --concurrency "$2" --lookups "$3" --idle "$4" \
        "${checks[@]}" 2>/dev/null || true
}

loads=("c1 1 $LOOKUPS1 0" "cN $CONCURRENCY $LOOKUPS 0")
[ "$IDLE" -gt 0 ] && loads+=("idle $CONCURRENCY $LOOKUPS $IDLE")
for round in $(seq "$ROUNDS"); do
    for entry in "${loads[@]}"; do
        read -r label concurrency lookups idle <<<"$entry"
        for i in 0 1 2; do
            name=${names[$(((round + i) % 3))]}
            printf '%s %s %s %s\n' "$round" "$name" "$label" "$(load "$name" "$concurrency" "$lookups" "$idle")" | tee -a "$results"
        done
    done
done

# Calls per reply: a counter attached to the server for one run of a load.
if [ "$SYSCALLS" != none ]; then
    for name in "${names[@]}"; do
        for entry in "c1 1" "cN $CONCURRENCY"; do
            read -r label concurrency <<<"$entry"
            if [ "$SYSCALLS" = perf ]; then
                perf stat -x, -e raw_syscalls:sys_enter -p "${pid[$name]}" -o "$counts" &
            else
                strace -c -f -q -p "${pid[$name]}" -o "$counts" &
            fi
            counter=$!
            sleep 0.3 # attached before the first lookup
            line=$(load "$name" "$concurrency" "$SYSCALL_LOOKUPS" 0)
            kill -INT "$counter"
            wait "$counter" 2>/dev/null || true
            if [ "$SYSCALLS" = perf ]; then
                calls=$(awk -F, '$3 == "raw_syscalls:sys_enter" { print ($1 ~ /^[0-9]+$/) ? $1 : 0 }' "$counts")
            else
                calls=$(awk '$NF == "total" { print $4 }' "$counts")
            fi
            right=$(awk '{ for (i = 1; i < NF; i++) if ($i == "right") print $(i + 1) }' <<<"$line")
            printf '0 %s calls-%s %s %s\n' "$name" "$label" "${calls:-0}" "${right:-0}" | tee -a "$results"
        done
    done
fi

echo
awk -v C="$CONCURRENCY" -v idle="$IDLE" -v tool="$SYSCALLS" '
function field(f,   i) { for (i = 4; i < NF; i++) if ($i == f) return $(i + 1); return "" }
function median(list,   n, v, i, j, t) {
    n = split(list, v, " ")
    if (n == 0) return 0
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return v[int((n + 1) / 2)]
}
function lowest(list,   n, v, i, m) { n = split(list, v, " "); m = v[1]; for (i = 2; i <= n; i++) if (v[i] + 0 < m + 0) m = v[i]; return m }
function highest(list,   n, v, i, m) { n = split(list, v, " "); m = v[1]; for (i = 2; i <= n; i++) if (v[i] + 0 > m + 0) m = v[i]; return m }
$3 ~ /^calls-/ { calls[$2, substr($3, 7)] = $5 > 0 ? sprintf("%.1f", $4 / $5) : "n/a"; next }
{
    server = $2; load = $3; rate = field("replies/s")
    if (rate == "") { trouble = trouble sprintf("round %s: %s %s: no result\n", $1, server, load); rate = 0 }
    if (field("wrong") + 0 > 0 || field("failed") + 0 > 0)
        trouble = trouble sprintf("round %s: %s %s: %s wrong, %s failed\n", $1, server, load, field("wrong"), field("failed"))
    rates[server, load] = rates[server, load] " " rate
    p99[server, load] = p99[server, load] " " field("p99")
    of[$1, server, load] = rate
    rounds[$1] = 1
}
END {
    split("c1 cN idle", loads, " ")
    title["c1"] = "C=1"; title["cN"] = "C=" C; title["idle"] = "C=" C ", " idle " idle"
    split("ours minimal oidentd", servers, " ")
    printf "%-17s %-22s %-22s %-22s %-18s %-18s\n", "replies/s", "ours", "minimal", "oidentd", "ours/minimal", "ours/oidentd"
    for (l = 1; l <= 3; l++) {
        load = loads[l]
        if (!(("ours", load) in rates)) continue
        row = sprintf("%-17s", title[load])
        for (s = 1; s <= 3; s++) {
            list = rates[servers[s], load]
            row = row sprintf(" %-22s", sprintf("%d [%d-%d]", median(list), lowest(list), highest(list)))
        }
        for (s = 2; s <= 3; s++) {
            list = ""
            for (r in rounds) if (of[r, servers[s], load] > 0) list = list " " sprintf("%.3f", of[r, "ours", load] / of[r, servers[s], load])
            row = row sprintf(" %-18s", list == "" ? "n/a" : sprintf("%.2f [%.2f-%.2f]", median(list), lowest(list), highest(list)))
        }
        print row
    }
    printf "\n%-17s %-22s %-22s %-22s\n", "p99 ms (median)", "ours", "minimal", "oidentd"
    for (l = 1; l <= 3; l++) {
        load = loads[l]
        if (!(("ours", load) in rates)) continue
        row = sprintf("%-17s", title[load])
        for (s = 1; s <= 3; s++) row = row sprintf(" %-22s", median(p99[servers[s], load]))
        print row
    }
    if (tool != "none") {
        printf "\n%-17s %-22s %-22s %-22s (counted with %s)\n", "calls/reply", "ours", "minimal", "oidentd", tool
        for (l = 1; l <= 2; l++) {
            load = loads[l]
            row = sprintf("%-17s", title[load])
            for (s = 1; s <= 3; s++) row = row sprintf(" %-22s", ((servers[s], load) in calls) ? calls[servers[s], load] : "n/a")
            print row
        }
    }
    if (trouble != "") printf "\n%s", trouble
}' "$results"
