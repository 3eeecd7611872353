#!/usr/bin/env bash
# Takes the pictures of docs/screenshots: TrosilStandalone as a person uses it, driven by
# xdotool under its own Xvfb, with its test servers, a server list and remote players all on
# loopback (tests/support/screenshot_tour.py says what it does). Run it on a fresh machine as it
# is: it installs what it needs, builds the two programs it runs and, where the machine allows a
# network namespace, runs everything in one with only loopback up.
#
#   scripts/screenshots.sh [output folder, default docs/screenshots]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=$(realpath -m "${1:-docs/screenshots}")
BUILD=${TROSIL_BUILD_DIR:-$ROOT/build}

scripts/setup.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"${JOBS:-6}" --target Trosil_Standalone trosil_headless_player

EXE="$BUILD/Trosil_artefacts/RelWithDebInfo/Standalone/TrosilStandalone"
PLAYER="$BUILD/tests/trosil_headless_player"
# Debian's Python: scripts/setup.sh installs the packages the test server needs for it.
TOUR=(/usr/bin/python3 "$ROOT/tests/support/screenshot_tour.py" --exe "$EXE" --player "$PLAYER" --out "$OUT")

if unshare -n true 2>/dev/null; then
  echo "screenshots: in a network namespace with only loopback up"
  exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' sh "${TOUR[@]}"
fi
echo "screenshots: no network namespace here; every address used is on loopback all the same"
exec "${TOUR[@]}"
