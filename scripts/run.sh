#!/usr/bin/env bash
# Sets up, builds both deliverables (Release: the standalone program and the VST3 plug-in) and
# starts the standalone program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTROSIL_BENCH=OFF
cmake --build build-release -j"$(nproc)" --target Trosil_Standalone Trosil_VST3
exec build-release/Trosil_artefacts/Release/Standalone/TrosilStandalone "$@"
