#!/usr/bin/env bash
# tarn_tonemap end to end on one 12-megapixel OpenEXR file (4000 x 3000, half floats, zip), beside
# oiiotool converting the same file to an 8-bit PNG, in the same run; then the tool's own stage
# times. The goal: the tool takes at most 3 times as long as oiiotool.
#
#   bench/tonemap_speed.sh [BUILD_DIR]   (default build; needs hyperfine and oiiotool)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$build/tools/tarn_tonemap
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The CC0 panorama of the bundled sample, enlarged to 12 megapixels.
oiiotool /usr/share/blender/datafiles/studiolights/world/interior.exr --resize 4000x3000 \
  -d half --compression zip -o "$work/frame.exr"

hyperfine --runs 3 --warmup 1 --export-json "$work/times.json" \
  -n oiiotool "oiiotool $work/frame.exr -d uint8 -o $work/oiiotool.png" \
  -n tarn_tonemap "$tool $work/frame.exr -o $work/tarn_tonemap.png"

python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ratio = r["tarn_tonemap"] / r["oiiotool"]
print(f"tarn_tonemap / oiiotool: {ratio:.2f} (goal: at most 3)")
PY

echo "Stage times of one run:"
"$tool" --verbose "$work/frame.exr" -o "$work/tarn_tonemap.png"
