#!/usr/bin/env bash
# Builds the programs and runs them against the simulated chip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
for prog in programmer mintkey sealkit; do
  if [ -x "build/bin/$prog" ]; then
    echo "== $prog"
    "build/bin/$prog" --help || true
  fi
done
