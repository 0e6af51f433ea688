#!/usr/bin/env bash
# Runs the README's stand-in example and its any-port RPC service line exactly as
# the README shows them, from a folder laid out as a clone's root after a build, and
# checks its console command list against the programmer's own help.
set -euo pipefail
readme=$1
build=$2

root=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
ln -s "$build" "$root/build"
cd "$root"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The indented block after "For example:" in the stand-in paragraph.
example=$(awk '/^The simulated chip behind the probe/ { on = 1 }
               on && /^For example|For example, / { grab = 1; next }
               grab && /^    / { print substr($0, 5); seen = 1; next }
               grab && seen { exit }' "$readme")
[ -n "$example" ] || fail "no stand-in example found in the README"
echo "$example"
out=$(bash -euo pipefail -c "$example" 2>&1) || fail "the stand-in example failed: $out"
echo "$out"
grep -qx "dump success." <<<"$out" || fail "no 'dump success.' line"
dumped=$(find "$root" -name d.bin | head -n 1)
[ -n "$dumped" ] || fail "no d.bin written"
[ "$(stat -c %s "$dumped")" = 4096 ] || fail "d.bin holds $(stat -c %s "$dumped") bytes, not 4096"

# The console command list is the one `programmer help` prints (name and description).
listed=$(awk '/^`programmer help` lists them/ { grab = 1; next }
              grab && /^    / { print substr($0, 5); seen = 1; next }
              grab && seen { exit }' "$readme" | sed -E 's/ +/ /g')
[ -n "$listed" ] || fail "no console command list found in the README"
helped=$(build/bin/programmer help | tr -d '\r' |
         awk 'NR > 1 && NF { print substr($0, 1, 66) }' | sed -E 's/ +/ /g; s/ $//')
[ "$listed" = "$helped" ] || fail "the README's command list differs from programmer help:
$(diff <(echo "$listed") <(echo "$helped"))"

# The service on any free port announces the port it bound.
line=$(grep -E '^    build/bin/programmer thriftserver 0 ' "$readme" | head -n 1)
[ -n "$line" ] || fail "no any-port service line found in the README"
command=$(sed -E 's/^    //; s/ *#.*$//' <<<"$line")
echo "$command"
$command >"$root/server.out" 2>&1 &
server=$!
for _ in $(seq 1 100); do
  grep -q "RPC Port = [1-9]" "$root/server.out" && break
  sleep 0.1
done
grep -q "RPC Port = [1-9]" "$root/server.out" || fail "the service did not announce its port: $(cat "$root/server.out")"
echo "README examples passed"
