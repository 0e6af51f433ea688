#!/usr/bin/env bash
# scripts/demo.sh --no-setup in a clone that has no build/: one line saying to build
# first, status 1, and no working folder left behind.
set -u
demo=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/clone/scripts" "$root/tmp"
cp "$demo" "$root/clone/scripts/demo.sh"
out=$(TMPDIR=$root/tmp bash "$root/clone/scripts/demo.sh" --no-setup 2>&1)
rc=$?
echo "$out"
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$rc" = 1 ] || fail "exit status $rc, not 1"
[ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || fail "more than one line"
grep -q "build first" <<<"$out" || fail "the line does not say to build first"
[ -z "$(ls -A "$root/tmp")" ] || fail "a working folder was made: $(ls "$root/tmp")"
echo "demo without a build passed"
