#!/usr/bin/env bash
# Runs the same ident load against our server and against Debian's oidentd, each alone in
# a private network namespace on 127.0.0.1:113, and prints the ratio of replies per second.
#   bench/compare-oidentd.sh [build-dir]      (root; packages oidentd and iproute2)
# LOOKUPS, CONCURRENCY, IDLE (idle connections held open in the second load) and ROUNDS
# change the load; each server gets ROUNDS runs of each load and the median counts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
export LOOKUPS=${LOOKUPS:-20000} CONCURRENCY=${CONCURRENCY:-100} IDLE=${IDLE:-2000} ROUNDS=${ROUNDS:-3}
export LOAD=$build/bin/identload DRIVER=$build/bin/identserver-driver
for tool in "$LOAD" "$DRIVER"; do
    [ -x "$tool" ] || { echo "missing $tool: build first (cmake --build $build)" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces, port 113)" >&2; exit 2; }
command -v oidentd >/dev/null || { echo "needs oidentd (apt-get install oidentd)" >&2; exit 2; }

# serve <name> <command...>: in a fresh network namespace, starts the server on 127.0.0.1:113,
# runs the loads and prints one result line per run, prefixed with the name and the load.
serve() {
    local name=$1; shift
    unshare -n bash -s "$name" "$@" <<'INNER'
set -euo pipefail
name=$1; shift
ip link set lo up
"$@" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    ss -ltnH 'sport = :113' | grep -q . && break
    sleep 0.05
done
checks=()
[ "$name" = ours ] && checks=(--user guest --system UNIX)
for round in $(seq "$ROUNDS"); do
    printf '%s plain %s\n' "$name" "$("$LOAD" --port 113 --lookups "$LOOKUPS" --concurrency "$CONCURRENCY" "${checks[@]}" 2>/dev/null || true)"
    printf '%s idle %s\n' "$name" "$("$LOAD" --port 113 --lookups "$LOOKUPS" --concurrency "$CONCURRENCY" --idle "$IDLE" "${checks[@]}" 2>/dev/null || true)"
done
INNER
}

results=$(mktemp)
trap 'rm -f "$results"' EXIT
serve ours env QT_QPA_PLATFORM=offscreen "$DRIVER" 113 guest UNIX | tee -a "$results"
serve oidentd oidentd -i -S -q -a 127.0.0.1 -p 113 | tee -a "$results"

# median <server> <load> <field>: the median of a result field over the rounds.
median() {
    awk -v s="$1" -v l="$2" -v f="$3" '$1 == s && $2 == l { for (i = 3; i < NF; i++) if ($i == f) print $(i + 1) }' "$results" |
        sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'
}
echo
for load in plain idle; do
    ours=$(median ours "$load" replies/s) theirs=$(median oidentd "$load" replies/s)
    printf '%-5s load (C=%s%s): ours %s replies/s (p99 %s ms), oidentd %s replies/s (p99 %s ms), ratio %s\n' \
        "$load" "$CONCURRENCY" "$([ "$load" = idle ] && echo ", $IDLE idle")" \
        "$ours" "$(median ours "$load" p99)" "$theirs" "$(median oidentd "$load" p99)" \
        "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')"
done
