#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# What `make lint` runs: clang-tidy (.clang-tidy) over every C++ file of
# app/, console/, dialogs/, server/, tests/ and bench/ that the build
# compiles, each once, as compile_commands.json says it is compiled; then
# whether every *.cpp and *.h of those folders is laid out as .clang-format
# says. Any finding of either fails. The generated form headers must
# exist: build first (make lint does).
#
# The tree is kept clean with clang-tidy and clang-format 14 (Debian 12);
# another version may bring checks and layouts of its own.
#
# Usage: tools/lint.sh BUILD-DIR       both checks; JOBS clang-tidy at once
#                                      (default: one per core)
#        tools/lint.sh --fix-format    lays out the same files (make format)
#
# Exit 77 (skip) when clang-tidy or clang-format is missing, after running
# the check whose tool is there; in CI (CI=true) a missing tool fails.
set -u
usage="usage: $0 BUILD-DIR | --fix-format"
[ $# -eq 1 ] || { echo "$usage" >&2; exit 2; }
tidy=${CLANG_TIDY:-clang-tidy}
format=${CLANG_FORMAT:-clang-format}
folders="app console dialogs server tests bench"

build=""
if [ "$1" != "--fix-format" ]; then
    build=$(cd "$1" 2>/dev/null && pwd) || { echo "lint: no build directory $1" >&2; exit 1; }
fi
cd "$(dirname "$0")/.." || exit 1

# The sources clang-format lays out: every *.cpp and *.h of the folders, not
# the fuzzers' corpora nor anything a build generated in them.
format_files() {
    # shellcheck disable=SC2086 # one word per folder
    find $folders \( -name 'corpus*' -o -name '*_autogen' -o -name '.rcc' \) -prune \
        -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort
}

missing() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL: $1 not found (Debian package $1: sh tools/install-deps.sh $1)"
        failures=$((failures + 1))
    else
        echo "SKIP: $1 not found (Debian package $1: sh tools/install-deps.sh $1)"
        skipped=$((skipped + 1))
    fi
}

version_of() {
    "$1" --version | sed -n 's/.*version \([0-9][0-9]*\).*/\1/p' | head -n 1
}

if [ -z "$build" ]; then
    if ! command -v "$format" >/dev/null 2>&1; then
        echo "lint: $format not found (Debian package clang-format)" >&2
        exit 1
    fi
    format_files | xargs "$format" -i
    echo "lint: $(format_files | grep -c .) files laid out with clang-format $(version_of "$format")"
    exit 0
fi

failures=0
skipped=0

# clang-tidy: the translation units of the folders in the compile commands,
# each once (a source in two targets is checked once); headers through the
# HeaderFilterRegex of .clang-tidy.
if ! command -v "$tidy" >/dev/null 2>&1; then
    missing clang-tidy
elif [ ! -f "$build/compile_commands.json" ]; then
    echo "FAIL: $build/compile_commands.json not found: configure and build first (make build)"
    failures=$((failures + 1))
else
    # The compile commands name each source by its absolute path, as CMake
    # was given the source directory: with or without symbolic links.
    here=$(pwd)
    real=$(pwd -P)
    units=$(sed -n 's/^[[:space:]]*"file":[[:space:]]*"\(.*\)",\{0,1\}[[:space:]]*$/\1/p' \
        "$build/compile_commands.json" | grep -v '_autogen/' |
        while read -r file; do
            for root in "$here" "$real"; do
                for folder in $folders; do
                    case $file in
                    "$root/$folder/"*) echo "$file" ;;
                    esac
                done
            done
        done | sort -u)
    count=$(echo "$units" | grep -c .)
    # A build that compiles hardly any of them is not a build of this tree.
    if [ "$count" -lt 20 ]; then
        echo "FAIL: only $count sources of $folders in $build/compile_commands.json"
        failures=$((failures + 1))
    else
        version=$(version_of "$tidy")
        [ "$version" = 14 ] ||
            echo "lint: clang-tidy $version is not the 14 the tree is kept clean with: its new checks may find more"
        jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
        echo "lint: clang-tidy $version over $count sources, $jobs at a time"
        # Each file's findings are printed together once it is done; xargs
        # fails when any clang-tidy did.
        # shellcheck disable=SC2016 # expanded by the inner shell
        if ! echo "$units" | xargs -P "$jobs" -n 1 sh -c '
            out=$("$0" -p "$1" --quiet --warnings-as-errors="*" "$2" 2>&1) && exit 0
            printf "%s\n" "$out" | grep -Ev "^[0-9]+ warnings? generated\.$"
            exit 1' "$tidy" "$build"; then
            echo "FAIL: clang-tidy has findings"
            failures=$((failures + 1))
        else
            echo "lint: clang-tidy clean"
        fi
    fi
fi

# clang-format: every file laid out as it would lay it out.
if ! command -v "$format" >/dev/null 2>&1; then
    missing clang-format
else
    version=$(version_of "$format")
    [ "$version" = 14 ] ||
        echo "lint: clang-format $version is not the 14 the tree is laid out with: it may lay out differently"
    files=$(format_files)
    unformatted=""
    for file in $files; do
        out=$("$format" --dry-run -Werror "$file" 2>&1) && continue
        places=$(echo "$out" | grep -c -- '-Wclang-format-violations')
        # Anything else is clang-format's own trouble (a setting it does not
        # know): shown as it is.
        [ "$places" -gt 0 ] || printf '%s\n' "$out"
        echo "lint: $file: $places places laid out otherwise"
        unformatted="$unformatted $file"
    done
    if [ -n "$unformatted" ]; then
        echo "FAIL: clang-format $version would change $(echo "$unformatted" | wc -w) of $(echo "$files" | grep -c .) files; to see how: $format --dry-run FILE; to lay them out: tools/lint.sh --fix-format (make format)"
        failures=$((failures + 1))
    else
        echo "lint: clang-format clean over $(echo "$files" | grep -c .) files"
    fi
fi

[ $failures -eq 0 ] || exit 1
[ $skipped -eq 0 ] || exit 77
echo "lint: clean"
