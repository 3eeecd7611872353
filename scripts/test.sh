#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (both deliverables and all tests),
# the engine under ASan+UBSan and under TSan, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

scripts/setup.sh

JOBS=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CTEST_OUTPUT_ON_FAILURE=1
# Tests must never touch the user's real settings or caches.
TEST_HOME=$(mktemp -d /tmp/trosil-test-home.XXXXXX)
trap 'rm -rf "$TEST_HOME"' EXIT
export HOME="$TEST_HOME" XDG_CONFIG_HOME="$TEST_HOME/.config" XDG_CACHE_HOME="$TEST_HOME/.cache"
export CCACHE_DIR

run_ctest() {
  local dir=$1; shift
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" -j"$JOBS" "$@"
  else
    ctest --test-dir "$dir" -j"$JOBS" "$@"
  fi
}

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"
echo "== tests"
run_ctest build

echo "== engine under ASan+UBSan"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTROSIL_ENGINE_ONLY=ON -DTROSIL_SANITIZE=address -DTROSIL_BENCH=OFF
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$JOBS"

echo "== engine under TSan (rings, mirrors, two engines)"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTROSIL_ENGINE_ONLY=ON -DTROSIL_SANITIZE=thread -DTROSIL_BENCH=OFF
cmake --build build-tsan -j"$JOBS"
# Suites meant for TSan end in "Threads".
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -j"$JOBS" -R 'Threads\.' --no-tests=ignore

echo "== fuzz targets"
scripts/fuzz.sh all "${FUZZ_SECONDS:-20}"

echo "== all tests passed"
