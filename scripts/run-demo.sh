#!/usr/bin/env bash
# Builds the libraries and tarn_tonemap, then tone-maps the bundled HDR sample into build/demo:
# the tone-mapped PNG beside a PNG of the plain short exposure it started from. Extra arguments
# go to tarn_tonemap (e.g. --ratio 8, --no-meter).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh --target tarn_tonemap
mkdir -p build/demo
./build/tools/tarn_tonemap --verbose --short-exposure "$@" \
  tools/tonemap/testdata/interior_room.exr -o build/demo/interior_room.png
echo "Tone-mapped: $PWD/build/demo/interior_room.png"
echo "Plain short exposure: $PWD/build/demo/interior_room_short.png"
