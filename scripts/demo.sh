#!/usr/bin/env bash
# Builds everything and shows each program's help; the libraries beneath the
# programs are exercised against the simulated chip by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
shown=0
for prog in programmer mintkey sealkit; do
  if [ -x "build/bin/$prog" ]; then
    echo "== $prog"
    "build/bin/$prog" help || true
    shown=1
  fi
done
[ "$shown" = 1 ] || echo "demo: no program is built yet; the libraries and the simulated chip are in build/."
