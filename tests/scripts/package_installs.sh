#!/usr/bin/env bash
# The test command's apt use never removes a package: installing one that conflicts with an
# installed package fails instead, and a peer daemon whose libraries conflict so is left out,
# its end-to-end test skipping with the package's name. Runs apt in simulation only, against
# a private repository of two made-up packages; the machine's packages are only read.
#   IDENT_SOURCE_DIR=<source tree> tests/scripts/package_installs.sh
set -euo pipefail
source "${IDENT_SOURCE_DIR:?IDENT_SOURCE_DIR names the source tree}/build.sh"
tmp=$(mktemp -d /tmp/ident-packages.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
skip() {
    echo "SKIP: $*"
    exit 77
}
for tool in apt-get dpkg-deb dpkg-scanpackages; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# An installed package to conflict with: one that the build itself needed.
victim=
for package in ninja-build cmake pkg-config; do
    installed "$package" && victim=$package && break
done
[ -n "$victim" ] || skip "none of ninja-build, cmake, pkg-config is installed"

# make_deb <name> <section> <control lines> [<program>]: a package in the private repository.
make_deb() {
    local name=$1 tree=$tmp/src/$1
    mkdir -p "$tree/DEBIAN" "$tmp/repo"
    printf 'Package: %s\nVersion: 1.0\nArchitecture: all\nSection: %s\nMaintainer: Test <test@example.org>\nDescription: test package\n%s' \
        "$name" "$2" "$3" >"$tree/DEBIAN/control"
    if [ -n "${4:-}" ]; then
        mkdir -p "$tree/usr/sbin"
        printf '#!/bin/sh\necho %s\n' "$4" >"$tree/usr/sbin/$4"
        chmod 755 "$tree/usr/sbin/$4"
    fi
    dpkg-deb --root-owner-group -b "$tree" "$tmp/repo/${name}_1.0_all.deb" >/dev/null
}
make_deb ident-tools-test-conflict libs "Conflicts: $victim"$'\n'
make_deb ident-tools-test-peer net $'Depends: ident-tools-test-conflict\n' test-peerd
make_deb ident-tools-test-goodpeer net $'Depends: libc6\n' good-peerd

# apt sees the machine's installed packages and, as its only source, that repository.
chmod 755 "$tmp"
(cd "$tmp/repo" && dpkg-scanpackages . /dev/null >Packages 2>/dev/null)
mkdir -p "$tmp/apt/lists/partial" "$tmp/apt/cache/archives/partial" "$tmp/apt/sources.list.d"
echo "deb [trusted=yes] file:$tmp/repo ./" >"$tmp/apt/sources.list"
cat >"$tmp/apt/apt.conf" <<CONF
Dir::Etc::SourceList "$tmp/apt/sources.list";
Dir::Etc::SourceParts "$tmp/apt/sources.list.d";
Dir::State::Lists "$tmp/apt/lists";
Dir::Cache "$tmp/apt/cache";
APT::Sandbox::User "$(id -un)";
Debug::NoLocking "true";
CONF
export APT_CONFIG=$tmp/apt/apt.conf IDENT_APT_SIMULATE=1
apt-get update -q >"$tmp/update.log" 2>&1 || fail "apt-get update of the private repository: $(cat "$tmp/update.log")"
before=$(dpkg-query -W -f='${Package} ${Status}\n' | sha256sum)

# The made-up package does conflict: a plain install would remove the installed one.
apt-get -s install ident-tools-test-conflict >"$tmp/plain.log" 2>&1 || true
grep -q "^Remv $victim " "$tmp/plain.log" || fail "the test package does not make apt remove $victim: $(cat "$tmp/plain.log")"

# The test command's install refuses instead.
! install_packages ident-tools-test-conflict >"$tmp/install.log" 2>&1 || fail "the conflicting install went ahead: $(cat "$tmp/install.log")"
! grep -q '^Remv ' "$tmp/install.log" || fail "the install would remove: $(grep '^Remv ' "$tmp/install.log")"
echo "-- conflicting install refused: $(grep '^E: ' "$tmp/install.log" | head -n 1)"

# The peers: the one with the conflicting library is left out, the other is ready.
printf '%s\n' ident-tools-test-peer ident-tools-test-goodpeer >"$tmp/peers.txt"
fetch_peers "$tmp/peers" "$tmp/peers.txt" >"$tmp/peers.log" 2>&1
! grep -q '^Remv ' "$tmp/peers.log" || fail "fetching the peers would remove: $(grep '^Remv ' "$tmp/peers.log")"
grep -q '^unavailable peers: ident-tools-test-peer$' "$tmp/peers.log" || fail "peers: $(cat "$tmp/peers.log")"

# peer_program <program> <package>: what the end-to-end tests' helper says, and its status.
peer_program_of() {
    IDENT_PEERS=$tmp/peers bash -c 'source "$1"; peer_program "$2" "$3"' peer "$IDENT_ROOT/tests/e2e/e2e.sh" "$@" 2>&1
}
status=0
said=$(peer_program_of test-peerd ident-tools-test-peer) || status=$?
[ "$status" = 77 ] || fail "the test of a peer that cannot be had ends with $status, not 77 (skipped): $said"
grep -q '^SKIP: .*ident-tools-test-peer.*installing its libraries (ident-tools-test-conflict) failed' <<<"$said" ||
    fail "the skip does not name the package and why: $said"
echo "-- $said"
path=$(peer_program_of good-peerd ident-tools-test-goodpeer) || fail "the ready peer: $path"
[ "$("$path")" = good-peerd ] || fail "the ready peer's program does not run from $path"
echo "-- ready peer at ${path#"$tmp"/}"

[ "$(dpkg-query -W -f='${Package} ${Status}\n' | sha256sum)" = "$before" ] || fail "the installed packages changed"
echo PASS
