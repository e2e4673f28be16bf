#!/usr/bin/env bash
# build.sh's modes share the build folder: whichever configured it before, the test mode's
# configure turns the tests and benchmarks on and `run`'s turns them off; and the tests of a
# folder that holds none fail rather than pass.
#   IDENT_SOURCE_DIR=<source tree> tests/scripts/build_modes.sh
set -euo pipefail
source "${IDENT_SOURCE_DIR:?IDENT_SOURCE_DIR names the source tree}/build.sh"
tmp=$(mktemp -d /tmp/ident-build-modes.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
folder=$tmp/build
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# cached <switch>: its value in the folder's cache.
cached() {
    sed -n "s/^$1:BOOL=//p" "$folder/CMakeCache.txt"
}

# One folder, configured by the modes in this order; after each, the switches its cache holds
# and what ctest finds there: none (the first configure, without tests: running them must
# fail, not report success), the tests, or not looked at (-).
while read -r mode expected_tests expected_bench expected_sanitize found; do
    expected="$expected_tests $expected_bench $expected_sanitize"
    configure "$mode" "$folder" >"$tmp/configure.log" 2>&1 || fail "configure $mode: $(tail -n 5 "$tmp/configure.log")"
    actual="$(cached IDENT_BUILD_TESTS) $(cached IDENT_BUILD_BENCH) $(cached IDENT_SANITIZE)"
    [ "$actual" = "$expected" ] || fail "after configure $mode: tests, bench, sanitize are $actual, expected $expected"
    case $found in
    none)
        ! run_tests "$folder" >"$tmp/ctest.log" 2>&1 || fail "the tests of a folder without any passed: $(cat "$tmp/ctest.log")"
        grep -q 'No tests were found' "$tmp/ctest.log" || fail "ctest after $mode: $(cat "$tmp/ctest.log")"
        ;;
    tests)
        ctest --test-dir "$folder" -N >"$tmp/ctest.log"
        grep -q 'e2e_install_tree' "$tmp/ctest.log" || fail "after configure $mode ctest lists no tests: $(cat "$tmp/ctest.log")"
        ;;
    esac
    echo "-- after $mode: $actual"
done <<'MODES'
run OFF OFF OFF none
plain ON ON OFF tests
run OFF OFF OFF -
asan ON OFF ON tests
plain ON ON OFF tests
MODES
echo PASS
