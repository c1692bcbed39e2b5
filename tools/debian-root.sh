#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The minimal Debian roots the project's tests run in, made once and kept:
# those of tools/test-releases.sh (other Debian releases) and tools/arm64.sh
# (the arm64 cross build). Needs root; the callers run through sudo.
#
#   tools/debian-root.sh prepare [--fresh] [--foreign-arch ARCH] RELEASE ROOT
#       makes a minimal root of RELEASE in ROOT (debootstrap --variant=
#       minbase) where there is none, or always with --fresh; then brings it
#       up to date (apt-get update, full-upgrade). --foreign-arch adds a
#       Debian architecture to the root (never to the machine itself). The
#       logs go beside ROOT: ROOT-debootstrap.log, ROOT-refresh.log.
#   tools/debian-root.sh run ROOT host|isolated COMMAND
#       runs COMMAND with /bin/sh in the root, in namespaces of its own: its
#       own process tree, /proc, /sys, /dev/pts, /dev/shm and /tmp; with
#       "isolated" also no network but its own loopback (nothing of the
#       machine's listens on 127.0.0.1:1248), with "host" the machine's
#       network, to install packages.
#   tools/debian-root.sh clone ROOT REPOSITORY COMMIT
#       a fresh clone of REPOSITORY at COMMIT (committed work only) in
#       ROOT/root/polyband, instead of what was there.
#
# The Debian mirror is the one the machine's own apt configuration uses
# (POLYBAND_MIRROR overrides it).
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

if [ "$(id -u)" -ne 0 ]; then
    echo "debian-root: needs root (debootstrap, chroot, namespaces)" >&2
    exit 1
fi

# Runs a command in a root: network "host" (to install packages) or
# "isolated" (the tests).
in_root() { # <root> <host|isolated> <command>
    net=""
    [ "$2" = isolated ] && net="--net"
    unshare --mount --pid --ipc --uts --fork $net sh "$self" --in-namespace "$1" "$2" "$3"
}

# Nothing may be mounted below a directory that is about to be removed.
remove_tree() { # <dir>
    if awk -v d="$1/" 'index($2 "/", d) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
        echo "debian-root: something is mounted below $1; not removing it" >&2
        return 1
    fi
    rm -rf "$1"
}

# The Debian archive the machine itself installs from: the repository that
# apt labels "Debian" (not the security archive), else the first plain deb
# line or URIs field of the sources.
debian_mirror() {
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
        echo "debian-root: no Debian mirror in the apt configuration; set POLYBAND_MIRROR" >&2
        return 1
    fi
    echo "$mirror"
}

# Makes the root of a release or refreshes a kept one.
prepare() { # [--fresh] [--foreign-arch ARCH] <release> <root>
    fresh=0
    foreign=""
    while :; do
        case ${1:-} in
        --fresh) fresh=1; shift ;;
        --foreign-arch) foreign=$2; shift 2 ;;
        *) break ;;
        esac
    done
    [ $# -eq 2 ] || { echo "usage: $0 prepare [--fresh] [--foreign-arch ARCH] RELEASE ROOT" >&2; exit 2; }
    release=$1
    root=$2
    mirror=$(debian_mirror)
    # debootstrap and the archive keyring, through the project's own
    # installer; iproute2 for the namespace's loopback.
    sh "$(dirname "$self")/install-deps.sh" debootstrap debian-archive-keyring iproute2
    mkdir -p "$(dirname "$root")"
    if [ $fresh -eq 1 ] || [ ! -e "$root/.polyband-root" ]; then
        echo "== $release: making a minimal root in $root"
        remove_tree "$root" || return 1
        remove_tree "$root.partial" || return 1
        # In a mount namespace of its own, so that nothing debootstrap
        # mounts outlives it.
        unshare --mount debootstrap --variant=minbase \
            --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
            "$release" "$root.partial" "$mirror" >"$root-debootstrap.log" 2>&1 || {
            tail -n 30 "$root-debootstrap.log" >&2
            echo "debian-root: debootstrap $release failed (log: $root-debootstrap.log)" >&2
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
    if [ -n "$foreign" ] && ! chroot "$root" dpkg --print-foreign-architectures | grep -qx "$foreign"; then
        chroot "$root" dpkg --add-architecture "$foreign"
    fi
    # The mirror as the machine has it today.
    echo "deb $mirror $release main" >"$root/etc/apt/sources.list"
    echo "== $release: refreshing the root"
    if ! in_root "$root" host "apt-get update -qq && apt-get full-upgrade -y -qq && apt-get autoremove -y -qq" \
            >"$root-refresh.log" 2>&1; then
        tail -n 30 "$root-refresh.log" >&2
        echo "debian-root: refreshing $release failed (log: $root-refresh.log)" >&2
        return 1
    fi
}

# A fresh clone of a commit in the root's /root/polyband.
clone() { # <root> <repository> <commit>
    [ $# -eq 3 ] || { echo "usage: $0 clone ROOT REPOSITORY COMMIT" >&2; exit 2; }
    destination=$1/root/polyband
    remove_tree "$destination" || return 1
    git clone --quiet --no-checkout "$2" "$destination" || return 1
    # A HEAD on no branch is not in the clone yet.
    git -C "$destination" cat-file -e "$3^{commit}" 2>/dev/null ||
        git -C "$2" push --quiet "$destination" "$3:refs/heads/polyband-root" || return 1
    git -C "$destination" checkout --quiet --detach "$3"
}

action=${1:-}
[ $# -gt 0 ] && shift
case $action in
prepare) prepare "$@" ;;
run)
    [ $# -eq 3 ] || { echo "usage: $0 run ROOT host|isolated COMMAND" >&2; exit 2; }
    in_root "$@"
    ;;
clone) clone "$@" ;;
*)
    echo "usage: $0 prepare|run|clone ..." >&2
    exit 2
    ;;
esac
