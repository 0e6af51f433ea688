#!/usr/bin/env bash
# Builds the benchmarks (tree build/, as scripts/test.sh makes it) and prints one table.
# Each row comes from one command that prints lines of the form
#   ROW<TAB>what<TAB>figure<TAB>target<TAB>verdict
# To add a row, add its command to the rows list below (a benchmark program that prints
# such lines, or a small adapter function like present128_row).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${BENCH_JOBS:-3}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_BENCH=ON >/dev/null
cmake --build build -j"$jobs" --target tarvex_benchmarks >/dev/null
bin=build/bin

# The PRESENT-128 counter-mode figure out of the google-benchmark program's CSV.
present128_row() {
  "$bin/fwcrypto_bench" --benchmark_filter='BM_Present128Ctr/1048576$' --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_Present128Ctr/ { printf "ROW\tPRESENT-128 CTR, 1 MB\t%.1f MB/s\t-\t-\n", $6 / 1e6 }'
}

rows=(
  "$bin/hex_bench"
  present128_row
)

table=$(mktemp)
trap 'rm -f "$table"' EXIT
status=0
for row in "${rows[@]}"; do
  if ! out=$($row); then
    printf 'ROW\t%s\tfailed\t-\t-\n' "$row" >>"$table"
    status=1
    continue
  fi
  grep '^ROW' <<<"$out" >>"$table" || true
done

printf '%-52s %14s %12s  %s\n' "benchmark" "figure" "target" "verdict"
while IFS=$'\t' read -r _ what figure target verdict; do
  printf '%-52s %14s %12s  %s\n' "$what" "$figure" "$target" "$verdict"
done <"$table"
exit $status
