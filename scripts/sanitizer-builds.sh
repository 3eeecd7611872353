# Sourced by scripts/test.sh and scripts/fuzz.sh: the two clang sanitizer builds of every layer
# (without the two deliverables, whose shared library cannot carry a sanitizer runtime).
# build-asan: ASan+UBSan, all tests, and the fuzz targets that need JUCE.
# build-tsan: TSan, all tests (the suites named *Threads are the ones run under it).

configure_asan() {
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTROSIL_ENGINE_ONLY=OFF -DTROSIL_SANITIZE=address -DTROSIL_BENCH=OFF "$@"
}

configure_tsan() {
  CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTROSIL_ENGINE_ONLY=OFF -DTROSIL_SANITIZE=thread -DTROSIL_BENCH=OFF "$@"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/tests/support/lsan.supp}
