#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/install-deps.sh against a make-believe dpkg and apt-get (found
# first on PATH): which package states count as installed, that apt-get is
# asked for exactly the others, and that a lock held by another process is
# waited for (bounded, with a message) instead of making apt-get fail.
#
#   installdeps.sh SOURCE-DIR
#
# Exits 77 (skipped) without python3 or the system's table of locks.
set -u

script=${1:?usage: $0 SOURCE-DIR}/tools/install-deps.sh
if ! command -v python3 >/dev/null 2>&1; then
    echo "SKIP: python3 not found"
    exit 77
fi
if [ ! -r /proc/locks ]; then
    echo "SKIP: no /proc/locks here"
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fake=$scratch/bin
mkdir "$fake"

# dpkg-query -W -f='${db:Status-Status}' PACKAGE: the state that
# $scratch/status gives the package ("name state" lines), "installed" for
# any other; "unknown" as dpkg-query answers for a package it has never
# heard of.
cat >"$fake/dpkg-query" <<EOF
#!/bin/sh
for package; do :; done
state=\$(awk -v p="\$package" '\$1 == p { print \$2 }' "$scratch/status" 2>/dev/null)
if [ "\$state" = unknown ]; then
    echo "dpkg-query: no packages found matching \$package" >&2
    exit 1
fi
printf '%s' "\${state:-installed}"
EOF
# apt-get: notes its arguments, and whether the lock was still held.
cat >"$fake/apt-get" <<EOF
#!/bin/sh
held=free
[ -e "$scratch/holding" ] && held=held
echo "apt-get \$* (lock \$held)" >>"$scratch/apt-get.log"
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$fake/sudo"
chmod +x "$fake/dpkg-query" "$fake/apt-get" "$fake/sudo"

lock_a=$scratch/lock-frontend
lock_b=$scratch/lock
: >"$lock_a"
: >"$lock_b"

failures=0
fail() {
    echo "FAIL: $case: $*"
    sed 's/^/    /' "$scratch/out" 2>/dev/null
    failures=$((failures + 1))
}

# run CASE STATES [PACKAGE...]: the script (given the packages) with the
# package states STATES ("name state" pairs, comma-separated), the fakes
# first on PATH, the scratch locks, and the wait bounded at $wait seconds.
wait=60
run() {
    case=$1
    printf '%s\n' "$2" | tr ',' '\n' >"$scratch/status"
    shift 2
    rm -f "$scratch/apt-get.log" "$scratch/out"
    PATH="$fake:$PATH" POLYBAND_APT_LOCKS="$lock_a $lock_b" POLYBAND_APT_LOCK_WAIT=$wait \
        sh "$script" "$@" >"$scratch/out" 2>&1
    status=$?
}
apt_calls() {
    cat "$scratch/apt-get.log" 2>/dev/null
}

# hold LOCK KIND UNTIL [STATES]: another process takes LOCK, as flock(1)
# does (KIND flock) or as apt-get does, with fcntl (KIND posix), and holds
# it until the script under test says that it waits (UNTIL said) or until
# it is ended (UNTIL released; a minute at most). Just before it lets go,
# the package states become STATES, as when that run has finished
# installing. $scratch/holding exists while it holds.
hold() {
    rm -f "$scratch/out"
    : >"$scratch/holding"
    python3 - "$1" "$2" "$3" "${4:-}" "$scratch" <<'PYTHON' &
import fcntl, os, sys, time
lock, kind, until, states, scratch = sys.argv[1:6]
with open(lock, "w") as f:
    if kind == "flock":
        fcntl.flock(f, fcntl.LOCK_EX)
    else:
        fcntl.lockf(f, fcntl.LOCK_EX)
    open(os.path.join(scratch, "locked"), "w").close()
    end = time.time() + 60
    while time.time() < end:
        if until == "said":
            try:
                with open(os.path.join(scratch, "out")) as out:
                    if "install-deps: waiting for" in out.read():
                        break
            except OSError:
                pass
        time.sleep(0.05)
    if states:
        with open(os.path.join(scratch, "status"), "w") as status:
            status.write(states.replace(",", "\n") + "\n")
    os.remove(os.path.join(scratch, "holding"))
PYTHON
    holder=$!
    tries=0
    until [ -e "$scratch/locked" ] || [ $tries -ge 600 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    rm -f "$scratch/locked"
}
# Ends the holder (it has let go by itself where it was to).
release() {
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    rm -f "$scratch/holding"
}

# Installed enough: nothing to do, nothing said.
for states in "" "cmake triggers-pending" "g++ triggers-awaited,make triggers-pending"; do
    run "installed (${states:-all})" "$states"
    [ $status -eq 0 ] || fail "exit status $status"
    [ -z "$(apt_calls)" ] || fail "apt-get was called: $(apt_calls)"
    [ ! -s "$scratch/out" ] || fail "it said something"
done

# Not installed enough: apt-get is asked for exactly those, and for the
# packages given as arguments.
for state in not-installed config-files half-installed unpacked half-configured unknown; do
    run "$state" "cmake $state"
    [ $status -eq 0 ] || fail "exit status $status"
    apt_calls | grep -q '^apt-get .*update' || fail "no apt-get update: $(apt_calls)"
    apt_calls | grep -q ' install -y -qq --no-install-recommends cmake (lock free)$' ||
        fail "not installed alone: $(apt_calls)"
done
run "a package given" "clang not-installed" clang
[ $status -eq 0 ] || fail "exit status $status"
apt_calls | grep -q ' install -y -qq --no-install-recommends clang (lock free)$' ||
    fail "clang not installed: $(apt_calls)"

# Another apt run holds a lock while nothing is missing: no wait, nothing
# said (what `make run` meets while another apt run works).
hold "$lock_a" posix released
run "lock held, nothing missing" "cmake triggers-pending"
[ $status -eq 0 ] || fail "exit status $status"
[ -e "$scratch/holding" ] || fail "it waited for the lock"
[ ! -s "$scratch/out" ] || fail "it said something"
[ -z "$(apt_calls)" ] || fail "apt-get was called: $(apt_calls)"
release

# ...while it is configuring a package: waited for, with a message, and
# once it is done nothing is missing any more.
for kind in flock posix; do
    hold "$lock_b" $kind said "g++ installed"
    run "lock held ($kind) during configuration" "g++ half-configured"
    release
    [ $status -eq 0 ] || fail "exit status $status"
    grep -q "^install-deps: waiting for .*(process [0-9]*), which holds $lock_b (at most $wait s)" \
        "$scratch/out" || fail "no message naming the lock's holder"
    grep -q "^install-deps: the lock is free after" "$scratch/out" || fail "no word of the end"
    [ -z "$(apt_calls)" ] || fail "apt-get was called: $(apt_calls)"
done

# ...while a package is still missing after it: apt-get comes once the
# lock is free.
hold "$lock_a" posix said
run "lock held, package missing" "make not-installed"
release
[ $status -eq 0 ] || fail "exit status $status"
apt_calls | grep -q ' install -y -qq --no-install-recommends make (lock free)$' ||
    fail "make not installed after the lock was free: $(apt_calls)"
if apt_calls | grep -q '(lock held)'; then
    fail "apt-get ran while the lock was held: $(apt_calls)"
fi

# ...for longer than the bound: it gives up, says why, and calls nothing.
wait=2
hold "$lock_a" posix released
run "lock held too long" "make not-installed"
release
[ $status -ne 0 ] || fail "exit status 0"
grep -q "still holds $lock_a after [0-9]* s; run this again once it is done" "$scratch/out" ||
    fail "no message saying why"
[ -z "$(apt_calls)" ] || fail "apt-get was called: $(apt_calls)"

[ $failures -eq 0 ] || exit 1
echo "install-deps: package states, apt-get calls and waits for the lock as expected"
