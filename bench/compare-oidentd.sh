#!/usr/bin/env bash
# Runs the same ident loads against three servers side by side: ours (identserver-driver),
# identserver-minimal (a bare epoll responder of ours, the practical limit on one core) and
# Debian's oidentd, each alone in a private network namespace on 127.0.0.1:113. Prints the
# replies per second of each, ours/minimal and ours/oidentd, and system calls per reply.
#   bench/compare-oidentd.sh [build-dir]      (root; packages oidentd and iproute2, and
#                                              linux-perf or else strace for the call counts)
# Loads: C=1 (LOOKUPS1 lookups one at a time), C=CONCURRENCY (LOOKUPS lookups) and the same
# with IDLE idle connections held open (IDLE=0 leaves it out). Each round starts every server
# afresh in a rotating order and runs each load once, so that the three columns of a round
# are measured close together on a machine whose load drifts; the tables show the median over
# ROUNDS rounds and the spread (lowest to highest) in brackets; ratios are medians of the
# per-round ratios. Every reply is checked (pair, USERID, and for ours and the minimal one
# system UNIX and user guest); wrong or failed lookups are reported under the table.
# SYSCALLS=perf|strace|none picks how the calls are counted (default: perf when its syscall
# tracepoint works, else strace when installed): one extra run per server and load with
# SYSCALL_LOOKUPS lookups, counting every call of the server process (and its children).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
export LOOKUPS=${LOOKUPS:-20000} LOOKUPS1=${LOOKUPS1:-5000} CONCURRENCY=${CONCURRENCY:-100} IDLE=${IDLE:-2000}
export SYSCALL_LOOKUPS=${SYSCALL_LOOKUPS:-5000}
ROUNDS=${ROUNDS:-5}
export LOAD=$build/bin/identload
DRIVER=$build/bin/identserver-driver MINIMAL=$build/bin/identserver-minimal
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
export SYSCALLS

# serve <round> <name> rates|syscalls <command...>: in a fresh network namespace, starts the
# server on 127.0.0.1:113, runs the loads and prints one result line per run:
#   <round> <name> <load> <identload's line>       or, counting,
#   <round> <name> calls-<load> <calls> <right replies>
serve() {
    local round=$1 name=$2 mode=$3; shift 3
    unshare -n bash -s "$round" "$name" "$mode" "$@" <<'INNER'
set -euo pipefail
round=$1 name=$2 mode=$3; shift 3
ip link set lo up
"$@" >/dev/null 2>&1 &
server=$!
counter=
trap '[ -n "$counter" ] && kill -INT $counter 2>/dev/null; kill $server 2>/dev/null; wait 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    ss -ltnH 'sport = :113' | grep -q . && break
    sleep 0.05
done
ss -ltnH 'sport = :113' | grep -q . || { echo "$round $name did-not-start" ; exit 0; }
checks=()
[ "$name" != oidentd ] && checks=(--user guest --system UNIX)
load() {  # load <concurrency> <lookups> <idle>
    timeout 120 "$LOAD" --port 113 --concurrency "$1" --lookups "$2" --idle "$3" "${checks[@]}" 2>/dev/null || true
}
if [ "$mode" = rates ]; then
    printf '%s %s c1 %s\n' "$round" "$name" "$(load 1 "$LOOKUPS1" 0)"
    printf '%s %s cN %s\n' "$round" "$name" "$(load "$CONCURRENCY" "$LOOKUPS" 0)"
    [ "$IDLE" -gt 0 ] && printf '%s %s idle %s\n' "$round" "$name" "$(load "$CONCURRENCY" "$LOOKUPS" "$IDLE")"
    exit 0
fi
counts=$(mktemp)
for spec in "c1 1" "cN $CONCURRENCY"; do
    set -- $spec
    if [ "$SYSCALLS" = perf ]; then
        perf stat -x, -e raw_syscalls:sys_enter -p "$server" -o "$counts" &
    else
        strace -c -f -q -p "$server" -o "$counts" &
    fi
    counter=$!
    sleep 0.3  # attached before the first lookup
    line=$(load "$2" "$SYSCALL_LOOKUPS" 0)
    kill -INT $counter; wait $counter 2>/dev/null || true
    counter=
    if [ "$SYSCALLS" = perf ]; then
        calls=$(awk -F, '$3 == "raw_syscalls:sys_enter" { print ($1 ~ /^[0-9]+$/) ? $1 : 0 }' "$counts")
    else
        calls=$(awk '$NF == "total" { print $4 }' "$counts")
    fi
    right=$(awk '{ for (i = 1; i < NF; i++) if ($i == "right") print $(i + 1) }' <<<"$line")
    printf '%s %s calls-%s %s %s\n' "$round" "$name" "$1" "${calls:-0}" "${right:-0}"
done
rm -f "$counts"
INNER
}

results=$(mktemp)
trap 'rm -f "$results"' EXIT
names=(ours minimal oidentd)
start() {  # start <round> <name> <mode>
    case $2 in
    ours) serve "$1" ours "$3" env QT_QPA_PLATFORM=offscreen "$DRIVER" 113 guest UNIX ;;
    minimal) serve "$1" minimal "$3" "$MINIMAL" 113 guest UNIX 127.0.0.1 ;;
    oidentd) serve "$1" oidentd "$3" oidentd -i -S -q -a 127.0.0.1 -p 113 ;;
    esac
}
for round in $(seq "$ROUNDS"); do
    for i in 0 1 2; do
        start "$round" "${names[$(((round + i) % 3))]}" rates | tee -a "$results"
    done
done
if [ "$SYSCALLS" != none ]; then
    for name in "${names[@]}"; do
        start 0 "$name" syscalls | tee -a "$results"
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
$3 == "did-not-start" { trouble = trouble sprintf("round %s: %s did not start\n", $1, $2); next }
$3 ~ /^calls-/ { load = substr($3, 7); calls[$2, load] = $5 > 0 ? sprintf("%.1f", $4 / $5) : "n/a"; next }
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
    printf "%-16s %-24s %-24s %-24s %-18s %-18s\n", "replies/s", "ours", "minimal", "oidentd", "ours/minimal", "ours/oidentd"
    for (l = 1; l <= 3; l++) {
        load = loads[l]
        if (!(("ours", load) in rates)) continue
        row = sprintf("%-16s", title[load])
        for (s = 1; s <= 3; s++) {
            list = rates[servers[s], load]
            row = row sprintf(" %-24s", sprintf("%d [%d-%d]", median(list), lowest(list), highest(list)))
        }
        for (s = 2; s <= 3; s++) {
            list = ""
            for (r in rounds) if (of[r, servers[s], load] > 0) list = list " " sprintf("%.3f", of[r, "ours", load] / of[r, servers[s], load])
            row = row sprintf(" %-18s", list == "" ? "n/a" : sprintf("%.2f [%.2f-%.2f]", median(list), lowest(list), highest(list)))
        }
        print row
    }
    printf "\n%-16s %-24s %-24s %-24s\n", "p99 ms", "ours", "minimal", "oidentd"
    for (l = 1; l <= 3; l++) {
        load = loads[l]
        if (!(("ours", load) in rates)) continue
        row = sprintf("%-16s", title[load])
        for (s = 1; s <= 3; s++) row = row sprintf(" %-24s", median(p99[servers[s], load]))
        print row
    }
    if (tool != "none") {
        printf "\n%-16s %-24s %-24s %-24s (%s)\n", "calls/reply", "ours", "minimal", "oidentd", tool
        for (l = 1; l <= 2; l++) {
            load = loads[l]
            row = sprintf("%-16s", title[load])
            for (s = 1; s <= 3; s++) row = row sprintf(" %-24s", ((servers[s], load) in calls) ? calls[servers[s], load] : "n/a")
            print row
        }
    }
    if (trouble != "") printf "\n%s", trouble
}' "$results"
