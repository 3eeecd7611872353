#!/usr/bin/env bash
# scripts/fuzz.sh TARGET SECONDS   runs one libFuzzer target (or "all") on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
TARGET=${1:-all}
SECONDS_PER=${2:-60}
JOBS=$(nproc)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTROSIL_ENGINE_ONLY=ON -DTROSIL_FUZZ=ON -DTROSIL_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$JOBS" >/dev/null

targets=()
if [ "$TARGET" = all ]; then
  for f in build-fuzz/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
else
  targets=("$TARGET")
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }

fail=0
pids=()
for t in "${targets[@]}"; do
  seeds=fuzz/corpus/${t#fuzz_}
  work=$(mktemp -d /tmp/trosil-fuzz.XXXXXX)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  (
    cd "$work"
    if ASAN_OPTIONS=detect_leaks=1 "$OLDPWD/build-fuzz/fuzz/$t" -max_total_time="$SECONDS_PER" \
         -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 . > log.txt 2>&1; then
      echo "fuzz $t: ok ($(grep -c . log.txt) log lines)"
    else
      echo "fuzz $t: FAILED"; tail -60 log.txt; exit 1
    fi
  ) &
  pids+=($!)
  # run about as many at once as there are cores
  if [ ${#pids[@]} -ge "$JOBS" ]; then wait "${pids[0]}" || fail=1; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p" || fail=1; done
exit $fail
