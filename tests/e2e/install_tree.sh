#!/usr/bin/env bash
# End to end: `cmake --install` of the build into a fresh prefix gives the three programs,
# their menu entries, their icons at every size, their AppStream metainfo (and, as root, the port
# 113 capability).
#   IDENT_BUILD_DIR=<build folder> IDENT_PROGRAMS="ident-server ..." tests/e2e/install_tree.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

build=${IDENT_BUILD_DIR:?IDENT_BUILD_DIR names the build folder}
read -r -a programs <<<"${IDENT_PROGRAMS:?IDENT_PROGRAMS lists the programs built}"
prefix=$E2E_TMP/prefix
cmake --install "$build" --prefix "$prefix" >"$E2E_TMP/install.log" 2>&1 || e2e_fail "cmake --install failed"

# png_size <file>: "<width>x<height>" from the PNG header.
png_size() {
    local width height
    width=$(od -An -tu1 -j16 -N4 "$1" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
    height=$(od -An -tu1 -j20 -N4 "$1" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
    echo "${width}x${height}"
}

declare -A names=([ident-server]="Ident Server" [ident-client]="Ident" [finger-client]="Finger Client")
for program in "${programs[@]}"; do
    [ -x "$prefix/bin/$program" ] || e2e_fail "$program is not installed in bin/"
    entry=$prefix/share/applications/$program.desktop
    [ -f "$entry" ] || e2e_fail "no menu entry $entry"
    grep -qx "Name=${names[$program]}" "$entry" || e2e_fail "$entry is not named ${names[$program]}"
    grep -qx "Exec=$program" "$entry" || e2e_fail "$entry does not start $program"
    grep -qx "Icon=$program" "$entry" || e2e_fail "$entry does not name the icon $program"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$entry" || e2e_fail "$entry is not a valid desktop entry"
    fi
    icons=$prefix/share/icons/hicolor
    [ -s "$icons/scalable/apps/$program.svg" ] || e2e_fail "no scalable icon for $program"
    for size in 16 32 48 64 128 256; do
        png=$icons/${size}x${size}/apps/$program.png
        [ -s "$png" ] || e2e_fail "no $size px icon for $program"
        [ "$(png_size "$png")" = "${size}x${size}" ] || e2e_fail "$png is $(png_size "$png")"
    done
    id=org.example.identtools.${program//-/}
    metainfo=$prefix/share/metainfo/$id.metainfo.xml
    [ -f "$metainfo" ] || e2e_fail "no AppStream metainfo $metainfo"
    grep -q "<id>$id</id>" "$metainfo" || e2e_fail "$metainfo is not named after its component id"
    if command -v appstreamcli >/dev/null; then
        report=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || e2e_fail "$metainfo: $report"
        ! grep -Eq '^ *[EWIP]: ' <<<"$report" || e2e_fail "$metainfo: $report"
    fi
done
e2e_note "programs, menu entries, icons and metainfo installed"

if [ ! -e "$prefix/bin/ident-server" ]; then
    e2e_note "ident-server is not built: no capability to check"
elif [ "$(id -u)" -eq 0 ] && command -v getcap >/dev/null; then
    getcap "$prefix/bin/ident-server" | grep -q 'cap_net_bind_service=ep' ||
        e2e_fail "the installed ident-server lacks cap_net_bind_service"
    e2e_note "ident-server may bind port 113: $(getcap "$prefix/bin/ident-server")"
else
    grep -q 'setcap cap_net_bind_service=+ep' "$E2E_TMP/install.log" ||
        e2e_fail "the install did not say how to grant the port 113 capability"
    e2e_note "not root: the install printed how to grant the capability"
fi

# The capability step itself, in the cases where it cannot grant: run by a normal user,
# and in a staged install (DESTDIR). Both must say so and tell what to do.
grant=$(dirname "$E2E_SCRIPT")/../../packaging/GrantBindCapability.cmake
if [ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null && id nobody >/dev/null 2>&1; then
    chmod 755 "$E2E_TMP"
    mkdir "$E2E_TMP/user"
    cp /bin/true "$E2E_TMP/user/ident-server"
    # A copy of the step, since the checkout may lie where that user cannot read (under /root).
    cp "$grant" "$E2E_TMP/user/GrantBindCapability.cmake"
    chown -R nobody "$E2E_TMP/user"
    runuser -u nobody -- cmake -DIDENT_SERVER_BINARY="$E2E_TMP/user/ident-server" -P "$E2E_TMP/user/GrantBindCapability.cmake" \
        >"$E2E_TMP/user.log" 2>&1 || e2e_fail "the capability step failed the install of a normal user"
    grep -q 'could not grant the port 113 capability (not root' "$E2E_TMP/user.log" &&
        grep -q "Run as root: setcap cap_net_bind_service=+ep $E2E_TMP/user/ident-server" "$E2E_TMP/user.log" &&
        grep -q 'net.ipv4.ip_unprivileged_port_start=113' "$E2E_TMP/user.log" ||
        e2e_fail "a normal user's install does not explain the capability: $(cat "$E2E_TMP/user.log")"
    e2e_note "a normal user's install explains how to grant the capability"
fi
DESTDIR=$E2E_TMP/stage cmake -DIDENT_SERVER_BINARY=/usr/bin/ident-server -P "$grant" >"$E2E_TMP/stage.log" 2>&1 ||
    e2e_fail "the capability step failed a staged install"
grep -q 'staged install (DESTDIR)' "$E2E_TMP/stage.log" || e2e_fail "a staged install does not say why: $(cat "$E2E_TMP/stage.log")"
echo "PASS"
