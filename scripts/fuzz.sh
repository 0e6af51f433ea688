#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, separate tree build-fuzz) and runs each one for
# the given number of seconds (default 60), one after another.
#   scripts/fuzz.sh [seconds]
# FUZZ_TARGETS="fuzz_hex fuzz_frame" picks targets; FUZZ_JOBS sets the build's -j (default 3);
# FUZZ_RUNS=N stops each target after N executions instead (the time limit still holds).
# New inputs found go to build-fuzz/corpus/<target>; the committed seeds in
# fuzz/corpus/<target> are read only. A crash leaves its input in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Absolute paths: a target may change its working directory while an input runs, and a
# crash found then must still land in build-fuzz/crashes.
root=$PWD
seconds=${1:-60}
jobs=${FUZZ_JOBS:-3}

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz_targets -j"$jobs"

# Longest input per target: an NVDS area is 16 KB, a reply frame up to the 4119-byte buffer and beyond.
max_len() {
  case $1 in
    fuzz_nvds) echo 17000 ;;
    fuzz_frame | fuzz_probe) echo 4400 ;;
    fuzz_hex) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

targets=${FUZZ_TARGETS:-$(cd build-fuzz/fuzz && ls fuzz_* 2>/dev/null | sort)}
mkdir -p build-fuzz/crashes
status=0
summary=""
for t in $targets; do
  corpus=$root/build-fuzz/corpus/$t
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("$root/fuzz/corpus/$t")
  log=build-fuzz/$t.log
  echo "== $t for ${seconds}s"
  runs=()
  [ -n "${FUZZ_RUNS:-}" ] && runs=(-runs="$FUZZ_RUNS")
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "build-fuzz/fuzz/$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=20 \
       -print_final_stats=1 "${runs[@]}" -artifact_prefix="$root/build-fuzz/crashes/$t-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    verdict=ok
  else
    verdict=FAILED
    status=1
    tail -n 40 "$log"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary+=$(printf '%-18s %12s executions  %s' "$t" "${execs:-?}" "$verdict")$'\n'
done
echo "== fuzz summary (${seconds}s each)"
printf '%s' "$summary"
exit $status
