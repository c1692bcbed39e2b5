#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Every shell script of the repository parses and is clean under shellcheck:
# those in tools/, tests/, bench/, packaging/ and .ci/, found by their name
# (*.sh) or by a shell's #! line. A /bin/sh script is parsed by sh -n and
# bash -n (a maintainer may well run it with bash), a bash script by bash -n.
# Files that are only sourced say their shell in a "# shellcheck shell="
# line.
#
# What shellcheck finds depends on its version. With the version the
# scripts are kept clean with (0.9, Debian 12) any finding fails; with another one
# only warnings and errors do, so that a newer release's new notes do not
# fail the suite there.
#
# Usage: tests/scripts.sh SOURCE-DIR      (exit 77: shellcheck is missing)
set -u
cd "${1:?usage: $0 SOURCE-DIR}" || exit 1

scripts=$(find tools tests bench packaging .ci -type f ! -name '*.py' 2>/dev/null | sort |
    while read -r file; do
        case $file in
        *.sh) echo "$file" ;;
        *) head -n 1 "$file" | grep -Eq '^#!(/usr)?/bin/(env )?(ba)?sh( |$)' && echo "$file" ;;
        esac
    done)
count=$(echo "$scripts" | grep -c .)
# A search that finds almost nothing has gone wrong, not passed.
if [ "$count" -lt 10 ]; then
    echo "FAIL: found only $count scripts in $(pwd)"
    exit 1
fi

failures=0
for file in $scripts; do
    shell=$(sed -n '1s|^#!.*/\(env \)\{0,1\}\([a-z]*\).*|\2|p; s/^# shellcheck shell=\([a-z]*\).*/\1/p' "$file" | head -n 1)
    case $shell in
    sh) parsers="sh bash" ;;
    bash) parsers="bash" ;;
    *)
        echo "FAIL: $file: no #! line and no \"# shellcheck shell=\" line"
        failures=$((failures + 1))
        continue
        ;;
    esac
    for parser in $parsers; do
        if ! "$parser" -n "$file"; then
            echo "FAIL: $file does not parse under $parser -n"
            failures=$((failures + 1))
        fi
    done
done
echo "scripts: $count scripts parsed"

if ! command -v shellcheck >/dev/null 2>&1; then
    echo "SKIP: shellcheck not found (Debian package shellcheck; make deps installs it)"
    [ $failures -eq 0 ] || exit 1
    exit 77
fi
version=$(shellcheck --version | sed -n 's/^version: //p')
severity=style
case $version in
0.9.*) ;;
*)
    severity=warning
    echo "scripts: shellcheck $version is not the 0.9 the scripts are kept clean with: warnings and errors only"
    ;;
esac
# -x: sourced files are read where a "# shellcheck source=" line names them
# (relative to the script: .shellcheckrc).
# shellcheck disable=SC2086 # one word per script
if ! shellcheck -x --severity=$severity $scripts; then
    echo "FAIL: shellcheck $version has findings"
    failures=$((failures + 1))
fi
[ $failures -eq 0 ] || exit 1
echo "scripts: bash -n, sh -n and shellcheck $version clean"
