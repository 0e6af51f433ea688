#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed programs:
# all three there with config/ beside them, no run path into the build tree, the
# probe library needed by its soname only, and the stand-in reached only through
# LD_LIBRARY_PATH.
#   install_test.sh <build dir> <source dir> <stand-in library dir> <stub dir>
set -u
build=$(cd "$1" && pwd -P)
source=$(cd "$2" && pwd -P)
standin=$(cd "$3" && pwd -P)
stubs=$(cd "$4" && pwd -P)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

top=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-install-XXXXXX")
trap 'rm -rf "$top"' EXIT
prefix=$top/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$top/install.log" 2>&1; then
  cat "$top/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
bin=$prefix/bin

# What lands in the prefix: the programs and the layout files beside them, not the stand-in.
for program in programmer mintkey sealkit; do
  [ -x "$bin/$program" ] || fail "$program not installed in bin/"
done
for file in efuse_config.json kovu_efuse_config.json zenta_efuse_config.json tarvex2_efuse_config.json flash_id.json; do
  [ -f "$bin/config/$file" ] || fail "config/$file not beside the programs"
done
leftover=$(find "$prefix" -name 'libjlinkarm*' -o -name '*.bin')
[ -z "$leftover" ] || fail "the stand-in or the simulated stubs were installed: $leftover"

# No run path at all: the loader must take the machine's probe library.
for program in programmer mintkey sealkit; do
  paths=$(readelf -d "$bin/$program" | grep -E '\((RPATH|RUNPATH)\)')
  [ -z "$paths" ] || fail "$program carries a run path: $paths"
  if readelf -d "$bin/$program" | grep -E '\((NEEDED|RPATH|RUNPATH)\)' | grep -qF -e "$build" -e "$source"; then
    fail "$program names a path into the build or source tree"
  fi
done

# The probe library by its soname, not by a file of the build.
needed=$(readelf -d "$bin/programmer" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$needed" | grep -qx 'libjlinkarm.so.6' || fail "programmer does not need libjlinkarm.so.6: $needed"
if echo "$needed" | grep -q '/'; then fail "programmer needs a library by path: $needed"; fi

# A real probe library must do: the programmer takes nothing from the stand-in but the probe functions.
extra=$(comm -12 <(nm -D --undefined-only "$bin/programmer" | awk '{print $2}' | sed 's/@.*//' | sort -u) \
                 <(nm -D --defined-only "$standin/libjlinkarm.so.6" | awk '$2 ~ /^[TDBR]$/ {print $3}' | sed 's/@.*//' | sort -u) |
        grep -vE '^(JLINKARM_|JLINK_)' | grep -vE '^(_init|_fini|_edata|_end|__bss_start)$')
[ -z "$extra" ] || fail "programmer takes more than the probe functions from the stand-in: $extra"

# Without LD_LIBRARY_PATH the installed programmer does not find the stand-in.
mkdir -p "$top/work"
cd "$top/work"
if ldconfig -p 2>/dev/null | grep -q 'libjlinkarm\.so\.6 '; then
  resolved=$(env -u LD_LIBRARY_PATH ldd "$bin/programmer" | sed -n 's/.*libjlinkarm\.so\.6 => \([^ ]*\).*/\1/p')
  case "$resolved" in "$build"/*|"$standin"/*) fail "programmer loads the stand-in without LD_LIBRARY_PATH: $resolved" ;; esac
  echo "note: this machine has a probe library ($resolved); the start without it is not checked"
else
  env -u LD_LIBRARY_PATH ldd "$bin/programmer" | grep -q 'libjlinkarm\.so\.6 => not found' ||
    fail "ldd finds libjlinkarm.so.6 without LD_LIBRARY_PATH"
  env -u LD_LIBRARY_PATH "$bin/programmer" >"$top/bare.out" 2>"$top/bare.err"
  status=$?
  [ "$status" -eq 127 ] || fail "programmer without the probe library: status $status, expected 127"
  grep -q 'libjlinkarm\.so\.6' "$top/bare.err" || fail "the loader's message does not name libjlinkarm.so.6: $(cat "$top/bare.err")"
fi

# With LD_LIBRARY_PATH naming the stand-in: the installed programmer reads the eFuse
# layout beside itself, on two families, as the build's own programmer does.
LD_LIBRARY_PATH=$standin ldd "$bin/programmer" | grep -qF "libjlinkarm.so.6 => $standin/libjlinkarm.so.6" ||
  fail "ldd does not take the stand-in from LD_LIBRARY_PATH"
cp -r "$stubs/." "$top/work/"
fuses=""
for ((i = 0; i < 512; i++)); do printf -v pair '%02X' $(((i * 37 + 11) & 0xFF)); fuses+=$pair; done
for row in "0 readefuse_tarvex.txt" "2 readefuse_zenta.txt"; do
  set -- $row
  rm -f chip.state
  printf '{"family": %s, "state": "chip.state", "efuse": "%s"}\n' "$1" "$fuses" >scenario.json
  TARVEX_SIMPROBE_SCENARIO=$top/work/scenario.json LD_LIBRARY_PATH=$standin LC_ALL=C.UTF-8 \
    "$bin/programmer" readefuse >"$top/readefuse.out" 2>"$top/readefuse.err"
  status=$?
  [ "$status" -eq 0 ] || fail "family $1: installed programmer readefuse status $status: $(tail -n 3 "$top/readefuse.err")"
  cmp -s "$top/readefuse.out" "$source/tests/console/golden/$2" || fail "family $1: readefuse output differs from $2"
done

# The tools start from the prefix as well.
for program in mintkey sealkit; do
  env -u LD_LIBRARY_PATH "$bin/$program" --help >/dev/null 2>&1 || fail "installed $program --help"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install into $prefix: all checks passed"
