#!/usr/bin/env bash
# The tone-mapping training tools fail when the disk refuses what they write, rather than report
# it written: tonegrid_views with its list on a full disk (/dev/full), then library_views with an
# output there.
#
#   check_full_disk.sh TONEGRID_VIEWS LIBRARY_VIEWS LIBRARY
set -uo pipefail
panoramas=/usr/share/blender/datafiles/studiolights/world
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/views" "$dir/out"
ln -s /dev/full "$dir/views/views.txt"
ln -s /dev/full "$dir/out/0000_r2.f32"

# One view of the held-out panoramas (seed 2's first is no render): written, then its list refused.
said=$("$1" --panorama "$panoramas/courtyard.exr" --panorama "$panoramas/sunset.exr" \
  "$dir/views" 1 2 "$dir/renders" 2>&1)
status=$?
if [[ $status -ne 1 || $said != *"cannot write $dir/views/views.txt: No space left on device"* ]]; then
  echo "tonegrid_views: status $status with its list on a full disk: $said" >&2
  exit 1
fi
said=$("$2" "$3" "$dir/views" "$dir/out" 2>&1)
status=$?
if [[ $status -ne 1 || $said != *"cannot write $dir/out/0000_r2.f32: No space left on device"* ]]; then
  echo "library_views: status $status with an output on a full disk: $said" >&2
  exit 1
fi
echo "both tools fail on a full disk"
