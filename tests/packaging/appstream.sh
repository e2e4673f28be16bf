#!/usr/bin/env bash
# The AppStream metainfo the build makes for each program: `appstreamcli validate --pedantic`
# finds nothing at all; it launches the program's menu entry, names its binary, shows its
# screenshot and this release (the project's version, the changelog's date); the program's icon
# exists at 256 px.
#   IDENT_SOURCE_DIR=<source tree> IDENT_BUILD_DIR=<build folder> tests/packaging/appstream.sh
set -euo pipefail
src=${IDENT_SOURCE_DIR:?IDENT_SOURCE_DIR names the source tree}
build=${IDENT_BUILD_DIR:?IDENT_BUILD_DIR names the build folder}
command -v appstreamcli >/dev/null || { echo "SKIP: appstreamcli is not installed (package appstream)"; exit 77; }
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
changelog_version=$(sed -n '1s/^ident-tools (\([^)]*\)).*/\1/p' "$src/packaging/changelog")
changelog_date=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$src/packaging/changelog" | head -n 1)" +%F)
[ "$version" = "$changelog_version" ] || fail "the project's version $version is not the changelog's $changelog_version"

# png_size <file>: "<width>x<height>" from the PNG header.
png_size() {
    local width height
    width=$(od -An -tu1 -j16 -N4 "$1" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
    height=$(od -An -tu1 -j20 -N4 "$1" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
    echo "${width}x${height}"
}

declare -A ids=([ident-server]=identserver [ident-client]=identclient [finger-client]=fingerclient)
declare -A pictures=([ident-server]=identserver [ident-client]=identclient [finger-client]=fingerclient)
for program in ident-server ident-client finger-client; do
    file=$build/packaging/metainfo/org.example.identtools.${ids[$program]}.metainfo.xml
    [ -f "$file" ] || { fail "no metainfo for $program ($file)"; continue; }
    report=$(appstreamcli validate --pedantic --no-net "$file" 2>&1) || fail "$program: validation failed: $report"
    if grep -Eq '^ *[EWIP]: ' <<<"$report"; then
        fail "$program: appstreamcli validate --pedantic: $report"
    fi
    grep -q "<launchable type=\"desktop-id\">$program.desktop</launchable>" "$file" || fail "$program: no launchable"
    [ -f "$src/packaging/$program.desktop" ] || fail "$program: the launched $program.desktop does not exist"
    grep -q "<binary>$program</binary>" "$file" || fail "$program: does not name its binary"
    grep -Eq "<image>https://[^<]*/screenshots/$program.png</image>" "$file" || fail "$program: no screenshot"
    [ -f "$src/docs/screenshots/$program.png" ] || fail "$program: the screenshot docs/screenshots/$program.png does not exist"
    grep -q "<release version=\"$version\" date=\"$changelog_date\"/>" "$file" ||
        fail "$program: no release $version of $changelog_date: $(grep '<release ' "$file")"
    icon=$src/${pictures[$program]}/pictures/$program-256.png
    [ -f "$icon" ] && [ "$(png_size "$icon")" = "256x256" ] || fail "$program: no 256 px icon $icon"
done
[ "$failures" -eq 0 ] || exit 1
echo "AppStream metainfo: clean"
