#!/usr/bin/env bash
# scripts/fuzz.sh TARGET SECONDS   runs one libFuzzer target (or "all") on its seed corpus.
# Seeds come from fuzz/corpus/<target without fuzz_>; the run works on a copy, so the committed
# corpus stays small. A crash keeps its work folder (input and log) and fails the script.
# The targets without JUCE are built in build-fuzz; those with JUCE (fuzz/juce) in the JUCE
# sanitizer build, build-asan, which the tests share.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
TARGET=${1:-all}
SECONDS_PER=${2:-60}
JOBS=${FUZZ_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}

mkdir -p build-fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTROSIL_ENGINE_ONLY=ON -DTROSIL_FUZZ=ON -DTROSIL_BENCH=OFF > build-fuzz/build.log 2>&1 \
  || { cat build-fuzz/build.log; exit 1; }
cmake --build build-fuzz -j"$JOBS" >> build-fuzz/build.log 2>&1 || { tail -80 build-fuzz/build.log; exit 1; }

juce_targets=()
for f in fuzz/juce/fuzz_*.cpp; do [ -f "$f" ] && juce_targets+=("$(basename "$f" .cpp)"); done
wanted_juce=()
for t in "${juce_targets[@]}"; do
  if [ "$TARGET" = all ] || [ "$TARGET" = "$t" ]; then wanted_juce+=("$t"); fi
done
if [ ${#wanted_juce[@]} -gt 0 ]; then
  . scripts/sanitizer-builds.sh
  mkdir -p build-asan
  configure_asan > build-asan/fuzz-configure.log 2>&1 || { cat build-asan/fuzz-configure.log; exit 1; }
  cmake --build build-asan -j"$JOBS" --target "${wanted_juce[@]}" > build-asan/fuzz-build.log 2>&1 \
    || { tail -80 build-asan/fuzz-build.log; exit 1; }
fi

binary_of() {
  if [ -x "$ROOT/build-fuzz/fuzz/$1" ]; then echo "$ROOT/build-fuzz/fuzz/$1"; else echo "$ROOT/build-asan/fuzz/juce/$1"; fi
}

targets=()
if [ "$TARGET" = all ]; then
  for f in build-fuzz/fuzz/fuzz_*; do [ -f "$f" ] && [ -x "$f" ] && targets+=("$(basename "$f")"); done
  targets+=("${wanted_juce[@]}")
else
  [ -x "$(binary_of "$TARGET")" ] || { echo "no fuzz target $TARGET"; exit 1; }
  targets=("$TARGET")
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 1; }

run_one() {
  local t=$1 work corpus
  work=$(mktemp -d /tmp/trosil-fuzz-"$t".XXXXXX)
  corpus=$work/corpus
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/${t#fuzz_}" ]; then cp -r "fuzz/corpus/${t#fuzz_}"/. "$corpus"/; fi
  if (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$(binary_of "$t")" -max_total_time="$SECONDS_PER" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 corpus > log.txt 2>&1); then
    echo "fuzz $t: ok, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log.txt" | grep -o '[0-9]*$') runs"
    rm -rf "$work"
  else
    echo "fuzz $t: FAILED (input and log kept in $work)"
    tail -60 "$work/log.txt"
    return 1
  fi
}

fail=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$JOBS" ]; then wait "${pids[0]}" || fail=1; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p" || fail=1; done
exit $fail
