#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# `make test` on other Debian releases than the machine's own, the way a new
# user there would run it. For each release:
#   1. a minimal Debian root (debootstrap), made on first use and kept under
#      POLYBAND_RELEASES_DIR, refreshed (apt-get update, full-upgrade) on
#      every later run;
#   2. a fresh clone of this repository's HEAD in it (committed work only);
#   3. the project's own tools/install-deps.sh inside the root;
#   4. `make test` inside the root, in namespaces of its own: no network but
#      its own loopback (nothing of the machine's listens on 127.0.0.1:1248),
#      its own process tree, /proc, /sys, /dev/pts, /dev/shm and /tmp.
# The Debian mirror is the one the machine's own apt configuration uses
# (POLYBAND_MIRROR overrides it). Needs root; runs itself through sudo
# otherwise.
#
# Usage: tools/test-releases.sh [--fresh] [release...]   (default: trixie sid)
#   --fresh   make the roots anew instead of refreshing kept ones
#        tools/test-releases.sh --run <release> <command>
#   runs a command in the kept root of a release, isolated as the tests are
set -eu

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

# --- Inside the namespaces: mount what the root needs, then run a command.
# Called by this script itself through unshare; never by hand.
if [ "${1:-}" = "--in-namespace" ]; then
    root=$2
    network=$3
    command=$4
    if [ "$network" = isolated ]; then
        # A network namespace starts with its loopback down.
        ip link set lo up
    else
        cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    fi
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    # A /dev of its own: the few device nodes of the machine, a private
    # pseudo-terminal instance and shared memory.
    mount -t tmpfs -o mode=0755,nosuid tmpfs "$root/dev"
    for node in null zero full random urandom tty; do
        : >"$root/dev/$node"
        mount --bind "/dev/$node" "$root/dev/$node"
    done
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"
    ln -s /proc/self/fd/1 "$root/dev/stdout"
    ln -s /proc/self/fd/2 "$root/dev/stderr"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
        POLYBAND_INSTALL_PACKAGE=1 \
        /bin/sh -c "$command"
fi

fresh=0
run=""
case "${1:-}" in
--fresh)
    fresh=1
    shift
    ;;
--run)
    [ $# -eq 3 ] || { echo "usage: $0 --run <release> <command>" >&2; exit 2; }
    run=$3
    set -- "$2"
    ;;
esac
releases=${*:-trixie sid}

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        exec sudo POLYBAND_RELEASES_DIR="${POLYBAND_RELEASES_DIR:-}" \
            POLYBAND_MIRROR="${POLYBAND_MIRROR:-}" sh "$self" "$@"
    fi
    echo "test-releases: needs root (debootstrap, chroot, namespaces)" >&2
    exit 1
fi

dir=${POLYBAND_RELEASES_DIR:-/var/cache/polyband-releases}

# Runs a command in a root: network "host" (to install packages) or
# "isolated" (the tests).
in_root() { # <root> <host|isolated> <command>
    net=""
    [ "$2" = isolated ] && net="--net"
    unshare --mount --pid --ipc --uts --fork $net sh "$self" --in-namespace "$1" "$2" "$3"
}

# A command in a kept root, isolated as the tests run, for looking into a
# failure: tools/test-releases.sh --run sid 'cd /root/polyband && ctest --test-dir build -R playback'
if [ -n "$run" ]; then
    if [ ! -e "$dir/$releases/.polyband-root" ]; then
        echo "test-releases: no root for $releases in $dir; make test-releases makes it" >&2
        exit 1
    fi
    in_root "$dir/$releases" isolated "$run"
    exit
fi

repo=$(git -C "$(dirname "$self")" rev-parse --show-toplevel)
head=$(git -C "$repo" rev-parse HEAD)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# debootstrap and the archive keyring, through the project's own installer;
# iproute2 for the namespace's loopback.
sh "$repo/tools/install-deps.sh" debootstrap debian-archive-keyring iproute2

# The Debian archive the machine itself installs from: the repository that
# apt labels "Debian" (not the security archive), else the first plain deb
# line or URIs field of the sources.
mirror=${POLYBAND_MIRROR:-}
if [ -z "$mirror" ]; then
    # shellcheck disable=SC2016 # apt's own placeholders, not the shell's
    mirror=$(apt-get indextargets --format '$(ORIGIN)|$(LABEL)|$(REPO_URI)' 2>/dev/null |
        awk -F'|' '$1 == "Debian" && $2 == "Debian" { print $3; exit }')
fi
if [ -z "$mirror" ]; then
    mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i; exit } }')
fi
if [ -z "$mirror" ]; then
    mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }')
fi
mirror=${mirror%/}
if [ -z "$mirror" ]; then
    echo "test-releases: no Debian mirror in the apt configuration; set POLYBAND_MIRROR" >&2
    exit 1
fi

mkdir -p "$dir"

# Nothing may be mounted below a directory that is about to be removed.
remove_tree() { # <dir>
    if awk -v d="$1/" 'index($2 "/", d) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
        echo "test-releases: something is mounted below $1; not removing it" >&2
        return 1
    fi
    rm -rf "$1"
}

# Makes the root of a release or refreshes a kept one.
prepare_root() { # <release> <root>
    release=$1
    root=$2
    if [ $fresh -eq 1 ] || [ ! -e "$root/.polyband-root" ]; then
        echo "== $release: making a minimal root in $root"
        remove_tree "$root" || return 1
        remove_tree "$root.partial" || return 1
        # In a mount namespace of its own, so that nothing debootstrap
        # mounts outlives it.
        unshare --mount debootstrap --variant=minbase --keyring="$keyring" \
            "$release" "$root.partial" "$mirror" >"$dir/$release-debootstrap.log" 2>&1 || {
            tail -n 30 "$dir/$release-debootstrap.log" >&2
            echo "test-releases: debootstrap $release failed (log: $dir/$release-debootstrap.log)" >&2
            return 1
        }
        # The mirror may serve Release files past their Valid-Until date.
        cat >"$root.partial/etc/apt/apt.conf.d/80polyband" <<'EOT'
Acquire::Check-Valid-Until "false";
Acquire::Languages "none";
EOT
        # No services start inside the root.
        printf '#!/bin/sh\nexit 101\n' >"$root.partial/usr/sbin/policy-rc.d"
        chmod 755 "$root.partial/usr/sbin/policy-rc.d"
        touch "$root.partial/.polyband-root"
        mv "$root.partial" "$root"
    fi
    # The mirror as the machine has it today.
    echo "deb $mirror $release main" >"$root/etc/apt/sources.list"
    echo "== $release: refreshing the root"
    if ! in_root "$root" host "apt-get update -qq && apt-get full-upgrade -y -qq && apt-get autoremove -y -qq" \
            >"$dir/$release-refresh.log" 2>&1; then
        tail -n 30 "$dir/$release-refresh.log" >&2
        echo "test-releases: refreshing $release failed (log: $dir/$release-refresh.log)" >&2
        return 1
    fi
}

seconds() {
    date +%s
}

# One release: root, clone, install-deps, make test. Prints how long it took.
leg() { # <release>
    release=$1
    root=$dir/$release
    started=$(seconds)
    prepare_root "$release" "$root" || return 1
    prepared=$(seconds)

    echo "== $release: fresh clone of $head"
    clone=$root/root/polyband
    remove_tree "$clone" || return 1
    git clone --quiet --no-checkout "$repo" "$clone" || return 1
    # A HEAD on no branch is not in the clone yet.
    git -C "$clone" cat-file -e "$head^{commit}" 2>/dev/null ||
        git -C "$repo" push --quiet "$clone" "$head:refs/heads/test-releases" || return 1
    git -C "$clone" checkout --quiet --detach "$head" || return 1

    echo "== $release: tools/install-deps.sh"
    if ! in_root "$root" host "cd /root/polyband && sh tools/install-deps.sh" >"$dir/$release-deps.log" 2>&1; then
        tail -n 30 "$dir/$release-deps.log" >&2
        echo "test-releases: install-deps failed in $release (log: $dir/$release-deps.log)" >&2
        return 1
    fi
    installed=$(seconds)

    # shellcheck disable=SC2016 # dpkg-query's own fields, not the shell's
    qt=$(chroot "$root" dpkg-query -W -f='${db:Status-Status} ${Version}\n' libqt6core6t64 libqt6core6 2>/dev/null |
        awk '$1 == "installed" { print $2; exit }')
    echo "== $release: make test (Qt $qt)"
    status=0
    in_root "$root" isolated "cd /root/polyband && make test" || status=$?
    finished=$(seconds)
    echo "== $release: root $((prepared - started)) s, clone and packages $((installed - prepared)) s," \
         "make test $((finished - installed)) s, in all $((finished - started)) s"
    return $status
}

if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
    echo "test-releases: note: what is not committed is not tested"
fi
summary=""
failed=0
for release in $releases; do
    leg_started=$(seconds)
    if leg "$release"; then
        result=passed
    else
        result=FAILED
        failed=1
    fi
    summary="$summary
$release: $result in $(( $(seconds) - leg_started )) s"
done
echo "== test-releases ($head):$summary"
exit $failed
