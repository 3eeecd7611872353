#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints their table.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTROSIL_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target trosil_benchmarks >/dev/null
for b in build-bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true "$@"
done
