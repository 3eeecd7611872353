#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (both deliverables and all tests),
# every layer's tests under ASan+UBSan, the thread suites under TSan, and a short run of every
# fuzz target. Prints how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

scripts/setup.sh

JOBS=${JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CTEST_OUTPUT_ON_FAILURE=1
# Tests must never touch the user's real settings or caches.
TEST_HOME=$(mktemp -d /tmp/trosil-test-home.XXXXXX)
trap 'rm -rf "$TEST_HOME"' EXIT
export HOME="$TEST_HOME" XDG_CONFIG_HOME="$TEST_HOME/.config" XDG_CACHE_HOME="$TEST_HOME/.cache"
export CCACHE_DIR

stage() { echo "== $1 ($((SECONDS / 60)) min $((SECONDS % 60)) s so far)"; }

run_ctest() {
  local dir=$1; shift
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" -j"$JOBS" "$@"
  else
    ctest --test-dir "$dir" -j"$JOBS" "$@"
  fi
}

stage "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"
stage "tests"
run_ctest build

. scripts/sanitizer-builds.sh

stage "every layer under ASan+UBSan"
configure_asan
cmake --build build-asan -j"$JOBS"
run_ctest build-asan

stage "thread suites under TSan"
configure_tsan
cmake --build build-tsan -j"$JOBS"
# Suites meant for TSan end in "Threads".
run_ctest build-tsan -R 'Threads\.' --no-tests=ignore

stage "fuzz targets"
scripts/fuzz.sh all "${FUZZ_SECONDS:-20}"

stage "all tests passed"
