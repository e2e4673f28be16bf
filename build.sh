#!/usr/bin/env bash
# Builds the suite on Debian 12.
#   ./build.sh run    install what is missing, build, start the ident server
#   ./build.sh test   install what is missing, build twice (plain and with ASan+UBSan), run every test,
#                     then run each fuzz target for 30 seconds (built with clang's libFuzzer)
#                     and check that the tree is formatted (clang-format)
# Installing packages needs root; as another user the script asks through sudo.
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-run}
jobs=$(nproc)

install_missing() {
    local lists=("$@") packages=() missing=()
    mapfile -t packages < <(grep -hv '^\s*#' "${lists[@]}" | awk 'NF')
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {  # build <dir> [cmake options...]
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

fuzz() {  # builds the fuzz targets with clang, runs each on its seeds for a fixed time, all at once
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DIDENT_FUZZ=ON -DIDENT_BUILD_TESTS=OFF -DIDENT_BUILD_BENCH=OFF >/dev/null
    cmake --build build-fuzz -j "$jobs" --target fuzz_targets
    local pids=() targets=() failed=0
    mkdir -p build-fuzz/artifacts
    for seeds in fuzz/corpus/*/; do
        local target
        target=$(basename "$seeds")
        mkdir -p "build-fuzz/corpus/$target"  # new inputs go here, the seeds stay as committed
        "build-fuzz/bin/$target" -max_total_time=30 -artifact_prefix="build-fuzz/artifacts/$target-" \
            "build-fuzz/corpus/$target" "$seeds" >"build-fuzz/$target.log" 2>&1 &
        pids+=($!)
        targets+=("$target")
    done
    for i in "${!pids[@]}"; do
        if wait "${pids[$i]}"; then
            echo "fuzz ${targets[$i]}: $(grep -o 'Done [0-9]* runs' "build-fuzz/${targets[$i]}.log")"
        else
            echo "fuzz ${targets[$i]} FAILED (input in build-fuzz/artifacts/):" >&2
            tail -n 30 "build-fuzz/${targets[$i]}.log" >&2
            failed=1
        fi
    done
    return "$failed"
}

formatted() {  # the tree keeps .clang-format applied
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
    echo "clang-format: the tree is formatted"
}

case "$mode" in
run)
    install_missing scripts/packages/build.txt
    build build -DIDENT_BUILD_TESTS=OFF -DIDENT_BUILD_BENCH=OFF
    exec build/bin/ident-server
    ;;
test)
    install_missing scripts/packages/build.txt scripts/packages/test.txt scripts/packages/e2e.txt
    build build
    (cd build && ctest --output-on-failure -j "$jobs")
    build build-asan -DIDENT_SANITIZE=ON -DIDENT_BUILD_BENCH=OFF
    (cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs")
    fuzz
    formatted
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
