#!/usr/bin/env bash
# Set-up, build and the whole test suite: the normal build and the demo chain on it, then
# the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, then a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The README's main command on the programs just built.
bash scripts/demo.sh --no-setup
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTARVEX_SANITIZE=ON -DTARVEX_BENCH=OFF

# A few seconds of each fuzz target (clang, tree build-fuzz); longer runs: scripts/fuzz.sh.
FUZZ_JOBS=$jobs bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}"
