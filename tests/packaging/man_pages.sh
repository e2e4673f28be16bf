#!/usr/bin/env bash
# The manual pages are current: each renders without a warning, names every menu item of its
# program and the key of every mnemonic in its windows (both read from the source), the terminal's
# limits and Qt's options, and no argument besides the options.
#   IDENT_SOURCE_DIR=<source tree> tests/packaging/man_pages.sh
set -euo pipefail
src=${IDENT_SOURCE_DIR:?IDENT_SOURCE_DIR names the source tree}
command -v groff >/dev/null || { echo "SKIP: groff is not installed"; exit 77; }
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# text <program>: the page as a reader sees it, unhyphenated, on one line.
text() {
    groff -man -Tascii -rHY=0 "$src/packaging/man/$1.1.in" 2>/dev/null | col -b | tr -s ' \n\t' '   '
}

# names <program> <phrase>...: each phrase stands in the page.
names() {
    local program=$1 page phrase
    shift
    page=$(text "$program")
    for phrase in "$@"; do
        [[ $page == *"$phrase"* ]] || fail "$program(1) does not say '$phrase'"
    done
}

# captions <file> <pattern>: the quoted texts that the pattern (an extended regular expression
# ending just before the opening quote) introduces in a source file.
captions() {
    grep -oE "$2\"[^\"]*\"" "$src/$1" | sed -E "s/^.*\"([^\"]*)\"$/\1/"
}

# menu_items <program> <file> <pattern>: every item, its mnemonic's & taken out, in the page.
menu_items() {
    local program=$1 item found=0
    while IFS= read -r item; do
        [ -n "$item" ] || continue
        item=${item//&/}
        item=${item//\\u2026/...}
        names "$program" "$item"
        found=$((found + 1))
    done < <(captions "$2" "$3")
    [ "$found" -gt 0 ] || fail "no menu item of $2 found by its pattern"
}

# mnemonic_keys <program> <file>: for every "&X" caption of the file, Alt+X in the page.
mnemonic_keys() {
    local program=$1 caption key
    while IFS= read -r caption; do
        key=${caption#*&}
        key=${key:0:1}
        names "$program" "Alt+${key^^}"
    done < <(grep -oE '"[^"]*&[A-Za-z][^"]*"' "$src/$2" | tr -d '"')
}

for program in ident-server ident-client finger-client; do
    warnings=$(groff -man -Tascii -ww -z "$src/packaging/man/$program.1.in" 2>&1)
    [ -z "$warnings" ] || fail "$program(1) renders with warnings: $warnings"
    names "$program" "--help" "--version" "Qt options" "-platform offscreen" "SIGTERM" "EXIT STATUS" \
        "The program takes no other arguments." "An unknown argument was given."
    synopsis=$(text "$program" | sed -E 's/.*SYNOPSIS (.*) DESCRIPTION.*/\1/')
    [ "$synopsis" = "$program [-h|--help|--version] [Qt options]" ] ||
        fail "$program(1) has the synopsis '$synopsis'"
done

# The ident server: its menu, read from the source, its window, its settings' keys, the About box.
menu_items ident-server identserver/TrayMenu.cpp 'add(Command|CheckItem)\(QStringLiteral\('
names ident-server "Active" "About" "User ID" "System" "Recent lookups" "Clear" "Time" "From" "Asked" \
    "What happened" "Open port 113 on the router" "RouterPort" "UserID" "Active" "OK button" \
    "Ident Server (RFC1413)" "No router answered (UPnP, NAT-PMP, PCP)"

# The ident client: every mnemonic of its window.
mnemonic_keys ident-client identclient/Client.cpp
names ident-client "Enter" "Escape" "Tab" "Host field, also after a query" "caret notation"

# The finger client: its menu and mnemonics, the terminal's limits, the drop notice.
menu_items finger-client fingerclient/Finger.cpp 'addAction\(QStringLiteral\('
mnemonic_keys finger-client fingerclient/Finger.cpp
names finger-client "Enter" "Escape" "focus is back in the Query field" \
    "1,048,576 characters" "20,000 lines" "8,192 characters" "[earlier output dropped:" \
    "caret notation" "^@" "^G" "^[" "closes its side of the connection"

[ "$failures" -eq 0 ] || exit 1
echo "man pages: current"
