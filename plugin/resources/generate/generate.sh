#!/usr/bin/env bash
# Rebuilds the drum machine's samples (plugin/resources/*.ogg) from the generator.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -o "$tmp/drum_sample_generator" "$here/DrumSampleGenerator.cpp" \
    $(pkg-config --cflags --libs vorbisenc vorbis ogg) -lm
"$tmp/drum_sample_generator" "$here/.."
