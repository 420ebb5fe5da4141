#!/usr/bin/env bash
# Regenerates the first scenes of the embedded exposure database from the panoramas and fresh
# renders, and checks that their exemplars are exactly the committed ones.
#
#   check_database.sh BUILD_AE_DATABASE COMMITTED.txt
set -euo pipefail
builder=$1
committed=$2
panoramas=/usr/share/blender/datafiles/studiolights/world
views=4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sources=()
for p in city forest interior night studio sunrise; do
  sources+=(--panorama "$panoramas/$p.exr")
done
mkdir "$dir/renders"
"$builder" "${sources[@]}" "$dir/regenerated.txt" "$views" 1 "$dir/renders" 2>/dev/null
for type in short long; do
  count=$(grep -c "^$type " "$dir/regenerated.txt")
  if ! diff <(grep "^$type " "$dir/regenerated.txt") <(grep "^$type " "$committed" | head -n "$count"); then
    echo "regenerated $type exemplars differ from the committed ones" >&2
    exit 1
  fi
  echo "$count $type exemplars regenerated exactly"
done
