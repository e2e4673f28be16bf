# Debian packages for the build and the tests (sourced by build.sh): installs what is missing
# without ever removing a package, and fetches the daemons that the end-to-end tests run as
# peers into a folder of their own instead of installing them (an installed daemon would run
# on the machine, and could conflict with the user's own servers).

# apt_get <arguments>...: apt-get as root (through sudo for another user), without questions,
# waiting for another apt (unattended-upgrades, PackageKit) to let go of its lock instead of
# failing. With IDENT_APT_SIMULATE=1 apt only simulates, as any user.
apt_get() {
    local command=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
    if [ "${IDENT_APT_SIMULATE:-0}" = 1 ]; then
        "${command[@]}" -s "$@"
        return
    fi
    [ "$(id -u)" -eq 0 ] || command=(sudo "${command[@]}")
    "${command[@]}" "$@"
}

# install_packages <package or ./file.deb>...: installs them; fails rather than remove any
# installed package that conflicts with one of them.
install_packages() {
    apt_get install -y -q --no-install-recommends --no-remove "$@"
}

# apt_update: reads the package lists again. The lock of the lists is not covered by
# DPkg::Lock::Timeout, so a held one is waited for here, up to ten minutes.
apt_update() {
    local attempt output
    for ((attempt = 1; attempt <= 60; attempt++)); do
        if output=$(apt_get update -q 2>&1); then
            printf '%s\n' "$output"
            APT_UPDATED=1
            return 0
        fi
        printf '%s\n' "$output"
        grep -q 'Could not get lock' <<<"$output" || return 1
        sleep 10
    done
    return 1
}

# package_names <list>...: the package names of package lists (one a line, # comments).
package_names() {
    grep -hv '^\s*#' "$@" | awk 'NF { print $1 }'
}

# installed <package>: true when dpkg has it installed.
installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

# missing_packages <list>...: the packages of the lists that are not installed.
missing_packages() {
    local package
    for package in $(package_names "$@"); do
        installed "$package" || echo "$package"
    done
}

# apt_fields <field> <package>...: "<package> <value>" of the field, for each package apt
# knows, of the version it would fetch (one apt-cache call: each takes a second).
apt_fields() {
    local field=$1
    shift
    apt-cache show --no-all-versions "$@" 2>/dev/null |
        awk -v field="$field:" '$1 == "Package:" { package = $2 } $1 == field { print package, $2 }'
}

# deb_libraries <file.deb>: the packages it depends on that are shared libraries (section
# libs); of a choice ("a | b") the first. These are installed as ordinary packages; the rest
# (init scripts' helpers, update-inetd, debconf) only serve an installed daemon.
deb_libraries() {
    local dependencies=()
    mapfile -t dependencies < <({ dpkg-deb -f "$1" Pre-Depends; dpkg-deb -f "$1" Depends; } |
        tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g' | awk NF)
    [ ${#dependencies[@]} -gt 0 ] || return 0
    apt_fields Section "${dependencies[@]}" | awk '$2 == "libs" || $2 ~ /\/libs$/ { print $1 }'
}

# peer_unavailable <peers folder> <package> <reason>: notes why the peer cannot be had, for
# the end-to-end tests' skip message.
peer_unavailable() {
    echo "$3" >"$1/$2.unavailable"
    echo "peer $2: $3"
    return 1
}

# download <folder> <package>: the package's file into the folder (no root needed).
download() {
    (cd "$1" && apt-get download -q "$2")
}

# fetch_peer <peers folder> <package> <version>: the package's files unpacked into
# <peers folder>/<package>/ (fetched again when apt has another version), and its libraries
# installed; fails, with <package>.unavailable saying why, when it cannot be had that way.
# An empty version: apt knows no such package.
fetch_peer() {
    local peers=$1 package=$2 version=$3 tree=$1/$2 deb library libraries=() missing=() program lacking
    rm -f "$peers/$package.unavailable"
    [ -n "$version" ] || { peer_unavailable "$peers" "$package" "apt knows no package $package"; return 1; }
    if [ "$(cat "$tree/.version" 2>/dev/null)" != "$version" ]; then
        rm -rf "$tree" "$peers/debs/${package}_"*.deb
        mkdir -p "$peers/debs"
        if ! download "$peers/debs" "$package"; then
            # Old package lists name versions the archive no longer has: read them again, once.
            [ -z "${APT_UPDATED:-}" ] && apt_update && download "$peers/debs" "$package" ||
                { peer_unavailable "$peers" "$package" "apt-get download $package failed"; return 1; }
        fi
        deb=$(find "$peers/debs" -name "${package}_*.deb" | head -n 1)
        mkdir -p "$tree"
        dpkg-deb -x "$deb" "$tree" || { peer_unavailable "$peers" "$package" "cannot unpack $deb"; return 1; }
        deb_libraries "$deb" >"$tree/.libraries"
        dpkg-deb -f "$deb" Version >"$tree/.version" # last: the tree is whole
    fi
    mapfile -t libraries <"$tree/.libraries"
    for library in "${libraries[@]}"; do
        installed "$library" || missing+=("$library")
    done
    if [ ${#missing[@]} -gt 0 ] && ! install_packages "${missing[@]}"; then
        peer_unavailable "$peers" "$package" \
            "installing its libraries (${missing[*]}) failed: apt would have to remove a package, or could not fetch them"
        return 1
    fi
    # It must run from there: every shared library it needs is found.
    for program in "$tree"/usr/sbin/* "$tree"/usr/bin/*; do
        [ -f "$program" ] || continue
        lacking=$(ldd "$program" 2>/dev/null | awk '/not found/ { printf " %s", $1 }')
        [ -z "$lacking" ] || { peer_unavailable "$peers" "$package" "${program##*/} lacks$lacking"; return 1; }
    done
}

# fetch_peers <peers folder> <list>...: fetch_peer for every package of the lists; prints
# the packages that could not be had (the tests that need them skip).
fetch_peers() {
    local peers=$1 package failed=() names=()
    local -A versions=()
    shift
    mkdir -p "$peers"
    mapfile -t names < <(package_names "$@")
    peer_versions "${names[@]}"
    if [ ${#versions[@]} -lt ${#names[@]} ] && [ -z "${APT_UPDATED:-}" ]; then
        apt_update || true # the lists may be missing or old
        peer_versions "${names[@]}"
    fi
    for package in "${names[@]}"; do
        fetch_peer "$peers" "$package" "${versions[$package]:-}" || failed+=("$package")
    done
    [ ${#failed[@]} -eq 0 ] || echo "unavailable peers: ${failed[*]}"
}

# peer_versions <package>...: fills fetch_peers' versions with what apt would fetch.
peer_versions() {
    local package version
    versions=()
    while read -r package version; do
        versions[$package]=$version
    done < <(apt_fields Version "$@")
}
