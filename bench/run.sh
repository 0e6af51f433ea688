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
cmake --build build -j"$jobs" --target tarvex_benchmarks mintkey sealkit >/dev/null
bin=build/bin
root=$(pwd)

# The PRESENT-128 counter-mode figure out of the google-benchmark program's CSV.
present128_row() {
  "$bin/fwcrypto_bench" --benchmark_filter='BM_Present128Ctr/1048576$' --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_Present128Ctr/ { printf "ROW\tPRESENT-128 CTR, 1 MB\t%.1f MB/s\t-\t-\n", $6 / 1e6 }'
}

# sealkit encryptandsign of a 4 MB example image with fresh ECDSA keys (best of 3 runs).
sealkit_row() {
  local dir best=""
  dir=$(mktemp -d)
  (
    cd "$dir" || exit 1
    "$root/$bin/mintkey" --product_args="$root/examples/product_args.json" --output=keys >/dev/null 2>&1 &&
      python3 "$root/examples/make_firmware.py" fw.bin --size $((4 * 1024 * 1024)) --sign-type 1 || exit 1
    for _ in 1 2 3; do
      local t0 t1
      t0=$(date +%s%N)
      "$root/$bin/sealkit" --operation=encryptandsign --firmware_key=keys/firmware.key \
        --signature_key=keys/sign.key --signature_pub_key=keys/sign_pub.key \
        --product_json_path=keys/product.json -f fw.bin -o out/fw.bin -a 0x01000000 -z 8192 -t 5 \
        >/dev/null 2>&1 || exit 1
      t1=$(date +%s%N)
      local ms=$(((t1 - t0) / 1000000))
      if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    printf 'ROW\tsealkit encryptandsign, 4 MB image\t%d ms\t-\t-\n' "$best"
  )
  local rc=$?
  rm -rf "$dir"
  return $rc
}

rows=(
  "$bin/hex_bench"
  present128_row
  sealkit_row
  "$bin/probe_download_bench"
  "$bin/rpc_bench"
  "$bin/pty_download_bench"
  "$bin/dump_memory_bench"
)

# The benchmarks run the programs as a user does, so their progress lines and console
# messages come along: only the ROW lines are kept; standard error is shown when one fails.
table=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$table" "$errors"' EXIT
status=0
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for row in "${rows[@]}"; do
  if ! out=$($row 2>"$errors"); then
    printf 'ROW\t%s\tfailed\t-\t-\n' "$row" >>"$table"
    tail -n 5 "$errors" >&2
    status=1
    continue
  fi
  grep '^ROW' <<<"$out" >>"$table" || true
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

printf '%-52s %14s %12s  %s\n' "benchmark" "figure" "target" "verdict"
while IFS=$'\t' read -r _ what figure target verdict; do
  printf '%-52s %14s %12s  %s\n' "$what" "$figure" "$target" "$verdict"
done <"$table"
echo "load average before/after: $load_before / $load_after ($(nproc) processors)"
exit $status
