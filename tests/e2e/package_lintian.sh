#!/usr/bin/env bash
# The Debian package, built with CPack from the build into a temporary folder, passes
# lintian with no error and no warning (information tags are fine).
#   IDENT_BUILD_DIR=<build folder> tests/e2e/package_lintian.sh
set -euo pipefail
source "$(dirname "$0")/e2e.sh"

build=${IDENT_BUILD_DIR:?IDENT_BUILD_DIR names the build folder}
e2e_need_tools cpack lintian dpkg-deb dpkg-shlibdeps
[ -f "$build/CPackConfig.cmake" ] || e2e_skip "$build has no CPack configuration"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$E2E_TMP/package" >"$E2E_TMP/cpack.log" 2>&1 ||
    e2e_fail "cpack failed: $(tail -n 5 "$E2E_TMP/cpack.log")"
deb=$(find "$E2E_TMP/package" -maxdepth 1 -name 'ident-tools_*.deb' | head -n 1)
[ -n "$deb" ] || e2e_fail "cpack made no ident-tools package"
e2e_note "built ${deb##*/}"

# What the package must hold for lintian's checks to mean anything.
dpkg-deb -c "$deb" >"$E2E_TMP/contents.txt"
for file in usr/share/doc/ident-tools/copyright usr/share/doc/ident-tools/changelog.gz \
    usr/share/man/man1/ident-server.1.gz usr/share/man/man1/ident-client.1.gz usr/share/man/man1/finger-client.1.gz \
    usr/share/metainfo/org.example.identtools.identserver.metainfo.xml \
    usr/share/metainfo/org.example.identtools.identclient.metainfo.xml \
    usr/share/metainfo/org.example.identtools.fingerclient.metainfo.xml \
    usr/share/icons/hicolor/256x256/apps/ident-server.png; do
    grep -q " \./$file\$" "$E2E_TMP/contents.txt" || e2e_fail "the package lacks /$file"
done

# The licence is the public-domain dedication the About boxes state; Wayland is recommended.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/ident-tools/copyright >"$E2E_TMP/copyright"
grep -q '^License: Unlicense$' "$E2E_TMP/copyright" && grep -q 'released into the public domain' "$E2E_TMP/copyright" ||
    e2e_fail "the copyright file is not the public-domain dedication: $(head -n 8 "$E2E_TMP/copyright")"
[[ "$(dpkg-deb -f "$deb" Recommends)" == *qt6-wayland* ]] || e2e_fail "the package does not recommend qt6-wayland"

lintian --info "$deb" >"$E2E_TMP/lintian.log" 2>&1 || true
grep -v '^running with root privileges' "$E2E_TMP/lintian.log" || true
if grep -Eq '^[EW]: ' "$E2E_TMP/lintian.log"; then
    e2e_fail "lintian reports errors or warnings: $(grep -E '^[EW]: ' "$E2E_TMP/lintian.log" | tr '\n' '|')"
fi
echo "PASS"
