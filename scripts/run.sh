#!/usr/bin/env bash
# Sets up, builds (Release) and starts the standalone program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTROSIL_BENCH=OFF
cmake --build build-release -j"$(nproc)" --target Trosil_Standalone
exec build-release/Trosil_artefacts/Release/Standalone/TrosilStandalone "$@"
