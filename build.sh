#!/usr/bin/env bash
# Builds the suite on Debian 12.
#   ./build.sh [-v] run    install what is missing, build, grant the server port 113, start it
#   ./build.sh [-v] test   install what is missing, fetch the test peers, build twice (plain and
#                          with ASan+UBSan) and run every test each time, run each fuzz target
#                          for 30 seconds (clang's libFuzzer), check that the tree is formatted
# One line per phase; each phase's whole output goes to a log under the build folders, and a
# failure prints the end of its log. -v shows everything as it comes. IDENT_JOBS sets the
# parallel jobs (default: every processor).
# Installing packages needs root; as another user the script asks through sudo.
set -euo pipefail
IDENT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$IDENT_ROOT/scripts/packages.sh"
export PATH=$PATH:/usr/sbin:/sbin # getcap, setcap and dpkg's tools for a normal user

IDENT_VERBOSE=${IDENT_VERBOSE:-0}
IDENT_JOBS=${IDENT_JOBS:-$(nproc)}
IDENT_PEERS_DIR=${IDENT_PEERS_DIR:-$IDENT_ROOT/build/peers}
FUZZ_SECONDS=30

# logged <log> <command>...: runs the command with all its output in the log (and on the
# screen too with -v); returns the command's status.
logged() {
    local log=$1 status=0
    shift
    mkdir -p "$(dirname "$log")"
    if [ "$IDENT_VERBOSE" = 1 ]; then
        "$@" 2>&1 | tee "$log" || status=$?
    else
        "$@" >"$log" 2>&1 || status=$?
    fi
    return "$status"
}

# failed <log>: the end of a failed phase's log, and where the whole of it is.
failed() {
    if [ "$IDENT_VERBOSE" != 1 ]; then
        echo "---- last lines of ${1#"$IDENT_ROOT"/}" >&2
        tail -n 40 "$1" >&2
    fi
    echo "FAILED (the whole log: ${1#"$IDENT_ROOT"/})" >&2
}

# step <log> <command>...: logged, and on failure the log's end.
step() {
    local status=0
    logged "$@" || status=$?
    [ "$status" -eq 0 ] || failed "$1"
    return "$status"
}

# packages <list>...: installs the packages of the lists that are missing.
packages() {
    local missing=()
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing packages: ${missing[*]}"
    step "$IDENT_ROOT/build/logs/packages.log" update_and_install "${missing[@]}"
}

update_and_install() {
    apt_update && install_packages "$@"
}

# peers: the daemons the end-to-end tests run, unpacked under build/peers/. Only root runs
# those tests (network namespaces), so only root fetches them.
peers() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "peers: not fetched (the end-to-end tests need root and skip)"
        return 0
    fi
    local log=$IDENT_ROOT/build/logs/peers.log unavailable
    step "$log" fetch_peers "$IDENT_PEERS_DIR" "$IDENT_ROOT/scripts/packages/peers.txt"
    unavailable=$(sed -n 's/^unavailable peers: //p' "$log")
    if [ -n "$unavailable" ]; then
        echo "peers: unavailable, their tests skip: $unavailable (see ${log#"$IDENT_ROOT"/})"
    else
        echo "peers: $(package_names "$IDENT_ROOT/scripts/packages/peers.txt" | wc -l) ready in ${IDENT_PEERS_DIR#"$IDENT_ROOT"/}"
    fi
}

# mode_options <mode>: the cmake switches of a build mode, one a line. Every switch is given,
# so that what an earlier configure of the same folder left in its cache never decides.
mode_options() {
    case $1 in
    run) printf '%s\n' -DIDENT_BUILD_TESTS=OFF -DIDENT_BUILD_BENCH=OFF -DIDENT_SANITIZE=OFF -DIDENT_FUZZ=OFF ;;
    plain)
        printf '%s\n' -DIDENT_BUILD_TESTS=ON -DIDENT_BUILD_BENCH=ON -DIDENT_SANITIZE=OFF -DIDENT_FUZZ=OFF \
            "-DIDENT_PEERS_DIR=$IDENT_PEERS_DIR"
        ;;
    asan)
        printf '%s\n' -DIDENT_BUILD_TESTS=ON -DIDENT_BUILD_BENCH=OFF -DIDENT_SANITIZE=ON -DIDENT_FUZZ=OFF \
            "-DIDENT_PEERS_DIR=$IDENT_PEERS_DIR"
        ;;
    fuzz)
        printf '%s\n' -DIDENT_BUILD_TESTS=OFF -DIDENT_BUILD_BENCH=OFF -DIDENT_SANITIZE=OFF -DIDENT_FUZZ=ON \
            -DCMAKE_CXX_COMPILER=clang++
        ;;
    *) return 1 ;;
    esac
}

# configure <mode> <folder>
configure() {
    local options=()
    mapfile -t options < <(mode_options "$1") && [ ${#options[@]} -gt 0 ] &&
        cmake -S "$IDENT_ROOT" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"
}

# build <mode> <folder> [target]
build() {
    configure "$1" "$2" && cmake --build "$2" -j "$IDENT_JOBS" ${3:+--target "$3"}
}

# run_tests <folder> [VAR=value]...: every test of the build; fails when it finds none.
run_tests() {
    local folder=$1
    shift
    env "$@" ctest --test-dir "$folder" --output-on-failure --no-tests=error -j "$IDENT_JOBS"
}

# test_counts <ctest log>: "<passed> passed[, <skipped> skipped][, <failed> failed]".
test_counts() {
    local total failed skipped
    read -r failed total < <(sed -n 's/.*tests passed, \([0-9]*\) tests* failed out of \([0-9]*\).*/\1 \2/p' "$1")
    skipped=$(grep -c '\*\*\*Skipped' "$1" || true)
    printf '%s passed' "$((total - failed - skipped))"
    [ "$skipped" -eq 0 ] || printf ', %s skipped' "$skipped"
    [ "$failed" -eq 0 ] || printf ', %s failed' "$failed"
    echo
}

# tests <title> <folder> [VAR=value]...: the phase line, completed with the counts when the
# tests end; on failure the log's end.
tests() {
    local title=$1 folder=$2 log=$2/logs/tests.log status=0 result="no results"
    shift 2
    if [ "$IDENT_VERBOSE" = 1 ]; then echo "tests ($title)"; else printf 'tests (%s): ' "$title"; fi
    logged "$log" run_tests "$folder" "$@" || status=$?
    ! grep -q 'tests passed,' "$log" || result=$(test_counts "$log")
    if [ "$IDENT_VERBOSE" = 1 ]; then echo "tests ($title): $result"; else echo "$result"; fi
    [ "$status" -eq 0 ] || failed "$log"
    return "$status"
}

# fuzz: each target on its seeds for a fixed time, all at once.
fuzz() {
    local dir=$IDENT_ROOT/build-fuzz pids=() targets=() failed=0 seeds target i
    mkdir -p "$dir/artifacts"
    for seeds in "$IDENT_ROOT"/fuzz/corpus/*/; do
        target=$(basename "$seeds")
        mkdir -p "$dir/corpus/$target" # new inputs go here, the seeds stay as committed
        "$dir/bin/$target" -max_total_time="$FUZZ_SECONDS" -artifact_prefix="$dir/artifacts/$target-" \
            "$dir/corpus/$target" "$seeds" >"$dir/$target.log" 2>&1 &
        pids+=($!)
        targets+=("$target")
    done
    echo "fuzzing ${#targets[@]} targets for $FUZZ_SECONDS s"
    for i in "${!pids[@]}"; do
        if wait "${pids[$i]}"; then
            [ "$IDENT_VERBOSE" != 1 ] || echo "fuzz ${targets[$i]}: $(grep -o 'Done [0-9]* runs' "$dir/${targets[$i]}.log")"
        else
            echo "fuzz ${targets[$i]} FAILED (input in build-fuzz/artifacts/):" >&2
            tail -n 30 "$dir/${targets[$i]}.log" >&2
            failed=1
        fi
    done
    return "$failed"
}

# formatted: the tree keeps .clang-format applied.
formatted() {
    git -C "$IDENT_ROOT" ls-files -z '*.cpp' '*.h' | (cd "$IDENT_ROOT" && xargs -0 clang-format --dry-run --Werror)
}

# grant_port <program>: a normal user's server may listen on port 113 once it has the
# capability, which sudo setcap gives (asking the user's password); without it the run goes
# on. As root it needs none, and says what running as root means.
grant_port() {
    local program=$1
    if [ "$(id -u)" -eq 0 ]; then
        echo "running as root: the window runs with root's rights, and its settings go to ${program#"$IDENT_ROOT"/}.INI"
        return 0
    fi
    [[ "$(getcap "$program" 2>/dev/null)" != *cap_net_bind_service* ]] || return 0
    echo "granting ${program#"$IDENT_ROOT"/} port 113: sudo setcap cap_net_bind_service=+ep ${program#"$IDENT_ROOT"/}"
    sudo setcap cap_net_bind_service=+ep "$program" && return 0
    echo "going on without it: Active will fail with \"Permission denied\""
}

main() {
    local mode=run argument
    for argument; do
        case $argument in
        -v) IDENT_VERBOSE=1 ;;
        run | test) mode=$argument ;;
        *)
            echo "usage: $0 [-v] run|test" >&2
            exit 2
            ;;
        esac
    done
    local lists=$IDENT_ROOT/scripts/packages
    case $mode in
    run)
        packages "$lists/build.txt"
        echo "building (plain)"
        step "$IDENT_ROOT/build/logs/build.log" build run "$IDENT_ROOT/build"
        grant_port "$IDENT_ROOT/build/bin/ident-server"
        exec "$IDENT_ROOT/build/bin/ident-server"
        ;;
    test)
        packages "$lists/build.txt" "$lists/test.txt" "$lists/e2e.txt"
        peers
        echo "building (plain)"
        step "$IDENT_ROOT/build/logs/build.log" build plain "$IDENT_ROOT/build"
        tests plain "$IDENT_ROOT/build"
        echo "building (ASan+UBSan)"
        step "$IDENT_ROOT/build-asan/logs/build.log" build asan "$IDENT_ROOT/build-asan"
        tests ASan+UBSan "$IDENT_ROOT/build-asan" ASAN_OPTIONS=detect_leaks=0
        echo "building (fuzz targets)"
        step "$IDENT_ROOT/build-fuzz/logs/build.log" build fuzz "$IDENT_ROOT/build-fuzz" fuzz_targets
        fuzz
        echo "format check"
        step "$IDENT_ROOT/build/logs/format.log" formatted
        echo "all passed"
        ;;
    esac
}

# Sourced (by the tests of this script), it only defines its functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    main "$@"
fi
