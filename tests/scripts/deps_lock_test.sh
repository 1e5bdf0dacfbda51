#!/usr/bin/env bash
# scripts/deps.sh with another package manager holding apt's lock: it waits and goes on
# once the lock is free, gives up after its bound, and does not wait for other failures.
# apt-get and dpkg-query are stand-ins on PATH; nothing is installed.
set -euo pipefail
deps=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
# Every package is missing.
printf '#!/bin/sh\nexit 1\n' >"$dir/bin/dpkg-query"
# Fails as a held lock does for the first $LOCKED calls, then logs its arguments.
cat >"$dir/bin/apt-get" <<'FAKE'
#!/bin/sh
n=$(cat "$CALLS" 2>/dev/null || echo 0)
echo $((n + 1)) >"$CALLS"
if [ "$n" -lt "$LOCKED" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
if [ -n "${OTHER:-}" ]; then
  echo "E: Unable to locate package $*" >&2
  exit 100
fi
echo "$*" >>"$LOG"
FAKE
chmod +x "$dir/bin/"*
fail() { echo "FAIL: $*" >&2; exit 1; }

run() { # LOCKED WAIT [OTHER]: status, with stderr in $dir/err
  rm -f "$dir/calls" "$dir/log"
  local status=0
  env PATH="$dir/bin:$PATH" CALLS="$dir/calls" LOG="$dir/log" LOCKED="$1" \
    KORVEN_APT_LOCK_WAIT="$2" OTHER="${3:-}" bash "$deps" run >"$dir/out" 2>"$dir/err" || status=$?
  echo "$status"
}

# Held for two tries: waits, says so once, then updates and installs.
[ "$(run 2 60)" = 0 ] || fail "a lock freed after two tries: $(cat "$dir/err")"
[ "$(grep -c 'holds the lock; waiting' "$dir/err")" = 1 ] || fail "no single waiting note: $(cat "$dir/err")"
grep -q '^update' "$dir/log" && grep -q '^install -y' "$dir/log" || fail "did not go on: $(cat "$dir/log")"

# Never freed: gives up after the bound with apt's status and a message.
[ "$(run 1000 4)" = 100 ] || fail "a lock never freed must end with apt's status"
grep -q 'still holds the lock after 4 s' "$dir/err" || fail "no message on giving up: $(cat "$dir/err")"
[ "$(cat "$dir/calls")" = 3 ] || fail "expected 3 tries in 4 s, got $(cat "$dir/calls")"

# Another failure: no waiting.
[ "$(run 0 60 other)" = 100 ] || fail "another failure must end the script"
[ "$(cat "$dir/calls")" = 1 ] || fail "another failure was tried again"
! grep -q waiting "$dir/err" || fail "waited for another failure"
echo "deps_lock_test: 3 passed, 0 failed"
