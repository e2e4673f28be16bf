#!/usr/bin/env bash
# Runs the same ident loads against three servers side by side: ours (identserver-driver),
# identserver-minimal (a bare epoll responder of ours, the practical limit on one core) and
# Debian's oidentd, each alone in a private network namespace on 127.0.0.1:113. Prints the
# replies per second of each, ours/minimal and ours/oidentd, the CPU time and the system
# calls each server spends per reply.
#   bench/compare-oidentd.sh [build-dir]      (root; iproute2, linux-perf for CPU time and
#                                              call counts, else strace for the counts;
#                                              oidentd, else its column is left out)
# Loads: C=1 (LOOKUPS1 lookups one at a time), C=CONCURRENCY (LOOKUPS lookups) and the same
# with IDLE idle connections held open (IDLE=0 leaves it out). The servers stay up for the
# whole run and take turns, one run each of a load in a rotating order, ROUNDS times, so
# that the columns are measured seconds apart on a machine whose load drifts. The tables
# show the median over the rounds with the spread (lowest to highest) in brackets; ratios are
# medians of the per-round ratios. Every reply is checked (pair, USERID, and for ours and the
# minimal one system UNIX and user guest); wrong or failed lookups are listed at the end.
# SERVERS picks the servers (default "ours minimal oidentd"; "connected" is ours with
# "Answer only hosts I am connected to" on, which the lookups pass: each asks about a
# connection identload holds on loopback, and the tables add connected/ours). SERVER_CPU and LOAD_CPUS
# (taskset lists, unset by default) pin the servers (all to the same CPUs) and the load tool,
# e.g. SERVER_CPU=2 LOAD_CPUS=4-7 on a quiet machine.
# CPU time: perf's task-clock of the server process (all its threads) over each run of the
# rounds, from just before the first lookup until the server has closed the last connection.
# SYSCALLS=perf|strace|none picks how calls are counted (default: perf when its syscall
# tracepoint works, else strace when installed): SYSCALL_ROUNDS more rounds of the same loads
# (the counter slows the server, so these runs give no rates), counting every call of the
# server process and its threads.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
LOOKUPS=${LOOKUPS:-10000} LOOKUPS1=${LOOKUPS1:-3000} CONCURRENCY=${CONCURRENCY:-100} IDLE=${IDLE:-2000}
ROUNDS=${ROUNDS:-7} SYSCALL_ROUNDS=${SYSCALL_ROUNDS:-3}
LOAD=$build/bin/identload DRIVER=$build/bin/identserver-driver MINIMAL=$build/bin/identserver-minimal
for tool in "$LOAD" "$DRIVER" "$MINIMAL"; do
    [ -x "$tool" ] || { echo "missing $tool: build first (cmake --build $build)" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces, port 113)" >&2; exit 2; }
read -r -a names <<<"${SERVERS:-ours minimal oidentd}"
note=""
if [[ " ${names[*]} " == *" oidentd "* ]] && ! command -v oidentd >/dev/null; then
    kept=()
    for name in "${names[@]}"; do [ "$name" = oidentd ] || kept+=("$name"); done
    names=("${kept[@]}")
    note="oidentd is not installed (apt-get install oidentd): its column is left out"
    echo "$note" >&2
fi
[ ${#names[@]} -gt 0 ] || { echo "no server to run (SERVERS)" >&2; exit 2; }
cpuclock=none
perf stat -x, -e task-clock true >/dev/null 2>&1 && cpuclock=perf
if [ -z "${SYSCALLS:-}" ]; then
    if perf stat -x, -e raw_syscalls:sys_enter true >/dev/null 2>&1; then
        SYSCALLS=perf
    elif command -v strace >/dev/null; then
        SYSCALLS=strace
    else
        SYSCALLS=none
    fi
fi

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
for name in "${names[@]}"; do
    case $name in
    ours) launch ours env QT_QPA_PLATFORM=offscreen "$DRIVER" 113 guest UNIX ;;
    connected) launch connected env QT_QPA_PLATFORM=offscreen "$DRIVER" --only-connected 113 guest UNIX ;;
    minimal) launch minimal "$MINIMAL" 113 guest UNIX 127.0.0.1 ;;
    oidentd) launch oidentd oidentd -i -S -q -a 127.0.0.1 -p 113 ;;
    *) echo "unknown server $name (SERVERS: ours connected minimal oidentd)" >&2; exit 2 ;;
    esac
done

# load <name> <concurrency> <lookups> <idle>: one identload run in the server's namespace.
load() {
    local checks=() pin=()
    [ "$1" != oidentd ] && checks=(--user guest --system UNIX)
    [ -n "${LOAD_CPUS:-}" ] && pin=(taskset -c "$LOAD_CPUS")
    nsenter -t "${pid[$1]}" -n timeout 120 "${pin[@]}" "$LOAD" --port 113 --concurrency "$2" --lookups "$3" --idle "$4" \
        "${checks[@]}" 2>/dev/null || true
}

# counted <counter> <name> <load arguments...>: one load run with `counter` (perf-cpu,
# perf-calls, strace or none) attached to the server; prints the load tool's line, then the
# count (CPU milliseconds or calls; 0 when none was had) on a line of its own.
counted() {
    local counter=$1 name=$2; shift 2
    local watcher line value=0
    case $counter in
    perf-cpu) perf stat -x, -e task-clock -p "${pid[$name]}" -o "$counts" & ;;
    perf-calls) perf stat -x, -e raw_syscalls:sys_enter -p "${pid[$name]}" -o "$counts" & ;;
    strace) strace -c -f -q -p "${pid[$name]}" -o "$counts" & ;;
    none) load "$name" "$@"; echo 0; return ;;
    esac
    watcher=$!
    sleep 0.2 # attached before the first lookup
    line=$(load "$name" "$@")
    sleep 0.2 # the server closes the connections the load tool left open
    kill -INT "$watcher"
    wait "$watcher" 2>/dev/null || true
    case $counter in
    perf-cpu) value=$(awk -F, '$3 == "task-clock" { print ($1 ~ /^[0-9.]+$/) ? $1 : 0 }' "$counts") ;;
    perf-calls) value=$(awk -F, '$3 == "raw_syscalls:sys_enter" { print ($1 ~ /^[0-9]+$/) ? $1 : 0 }' "$counts") ;;
    strace) value=$(awk '$NF == "total" { print $4 }' "$counts") ;;
    esac
    printf '%s\n%s\n' "$line" "${value:-0}"
}

loads=("c1 1 $LOOKUPS1 0" "cN $CONCURRENCY $LOOKUPS 0")
[ "$IDLE" -gt 0 ] && loads+=("idle $CONCURRENCY $LOOKUPS $IDLE")
servers=${#names[@]}
# rounds <first> <last> <counter> <tag>: each load run once per server and round, in turns.
rounds() {
    local round entry label concurrency lookups idle i name output
    for round in $(seq "$1" "$2"); do
        for entry in "${loads[@]}"; do
            read -r label concurrency lookups idle <<<"$entry"
            for i in $(seq 0 $((servers - 1))); do
                name=${names[$(((round + i) % servers))]}
                output=$(counted "$3" "$name" "$concurrency" "$lookups" "$idle")
                printf '%s %s %s%s %s count %s\n' "$round" "$name" "$4" "$label" "$(head -n 1 <<<"$output")" \
                    "$(tail -n 1 <<<"$output")" | tee -a "$results"
            done
        done
    done
}
rounds 1 "$ROUNDS" "$([ "$cpuclock" = perf ] && echo perf-cpu || echo none)" ""
if [ "$SYSCALLS" != none ]; then
    rounds 1 "$SYSCALL_ROUNDS" "$([ "$SYSCALLS" = perf ] && echo perf-calls || echo strace)" calls-
fi

echo
awk -v C="$CONCURRENCY" -v idle="$IDLE" -v tool="$SYSCALLS" -v cpuclock="$cpuclock" -v list="${names[*]}" -v note="$note" '
function field(f,   i) { for (i = 4; i < NF; i++) if ($i == f) return $(i + 1); return "" }
function median(list,   n, v, i, j, t) {
    n = split(list, v, " ")
    if (n == 0) return 0
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return v[int((n + 1) / 2)]
}
function lowest(list,   n, v, i, m) { n = split(list, v, " "); m = v[1]; for (i = 2; i <= n; i++) if (v[i] + 0 < m + 0) m = v[i]; return m }
function highest(list,   n, v, i, m) { n = split(list, v, " "); m = v[1]; for (i = 2; i <= n; i++) if (v[i] + 0 > m + 0) m = v[i]; return m }
function spread(list, form) {
    return list == "" ? "n/a" : sprintf(form " [" form "-" form "]", median(list), lowest(list), highest(list))
}
# compare(measure, load, other, how): per-round ratios (or differences) of ours against other;
# for "connected" (ours with the item on), of it against ours.
function compare(values, load, other, how,   r, list, a, b) {
    list = ""
    a = other == "connected" ? "connected" : "ours"; b = other == "connected" ? "ours" : other
    for (r in rounds)
        if (((r, a, load) in values) && ((r, b, load) in values) && (how == "-" || values[r, b, load] > 0))
            list = list " " sprintf("%.3f", how == "-" ? values[r, a, load] - values[r, b, load] : values[r, a, load] / values[r, b, load])
    return list == "" ? "n/a" : sprintf("%.2f [%.2f-%.2f]", median(list), lowest(list), highest(list))
}
# against(server, how): whether the table compares ours with that server; differences only with
# the minimal one and with connected.
function against(server, how) { return hasOurs && server != "ours" && (how == "/" || server == "minimal" || server == "connected") }
# columnOf(server, how): the column that compares ours with that server.
function columnOf(server, how) { return server == "connected" ? "connected" how "ours" : "ours" how server }
# table(title, values, form, how): one row per load, a column per server, then ours against the others.
function table(heading, values, form, how,   l, s, r, row, load, listed) {
    printf "\n%-17s", heading
    for (s = 1; s <= n; s++) printf " %-22s", servers[s]
    for (s = 1; s <= n; s++) if (against(servers[s], how)) printf " %-18s", columnOf(servers[s], how)
    printf "\n"
    for (l = 1; l <= 3; l++) {
        load = loads[l]
        if (!(load in present)) continue
        row = sprintf("%-17s", title[load])
        for (s = 1; s <= n; s++) {
            listed = ""
            for (r in rounds) if ((r, servers[s], load) in values) listed = listed " " values[r, servers[s], load]
            row = row sprintf(" %-22s", spread(listed, form))
        }
        for (s = 1; s <= n; s++) if (against(servers[s], how)) row = row sprintf(" %-18s", compare(values, load, servers[s], how))
        print row
    }
}
{
    server = $2; load = $3; counting = sub(/^calls-/, "", load); count = $NF + 0; right = field("right") + 0
    present[load] = 1; rounds[$1] = 1
    if (field("replies/s") == "") trouble = trouble sprintf("round %s: %s %s: no result\n", $1, server, $3)
    if (field("wrong") + 0 > 0 || field("failed") + 0 > 0)
        trouble = trouble sprintf("round %s: %s %s: %s wrong, %s failed\n", $1, server, $3, field("wrong"), field("failed"))
    if (counting) {
        if (right > 0 && count > 0) calls[$1, server, load] = sprintf("%.2f", count / right)
        next
    }
    rate[$1, server, load] = field("replies/s") + 0
    if (field("p99") != "") p99[$1, server, load] = field("p99")
    if (right > 0 && count > 0) cpu[$1, server, load] = sprintf("%.1f", count * 1000 / right)
}
END {
    split("c1 cN idle", loads, " ")
    title["c1"] = "C=1"; title["cN"] = "C=" C; title["idle"] = "C=" C ", " idle " idle"
    n = split(list, servers, " ")
    for (s = 1; s <= n; s++) if (servers[s] == "ours") hasOurs = 1
    table("replies/s", rate, "%d", "/")
    if (cpuclock != "none") table("CPU us/reply", cpu, "%.1f", "/")
    if (tool != "none") table("calls/reply", calls, "%.2f", "-")
    table("p99 ms", p99, "%.2f", "/")
    printf "\n(CPU time: %s task-clock; calls counted with %s)\n", cpuclock, tool
    if (note != "") print note
    if (trouble != "") printf "\n%s", trouble
}' "$results"
