#!/usr/bin/env bash
# Regenerates the first held-out views of the tone-mapping model with fresh renders and checks
# that they are the views its figures were measured on (heldout_views.txt, the held-out folder's
# list): a change to how scenes are drawn would otherwise change the training and held-out sets
# under the committed weights without a word.
#
#   check_views.sh TONEGRID_VIEWS HELDOUT_VIEWS.txt
set -euo pipefail
tool=$1
committed=$2
panoramas=/usr/share/blender/datafiles/studiolights/world
# The first six hold views of both panoramas and renders of each kind the views draw.
views=6
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tool" --panorama "$panoramas/courtyard.exr" --panorama "$panoramas/sunset.exr" \
  "$dir/views" "$views" 2 "$dir/renders" 2>/dev/null
if ! diff "$dir/views/views.txt" <(head -n "$views" "$committed"); then
  echo "the regenerated held-out views differ from the committed list" >&2
  exit 1
fi
echo "$views held-out views regenerated as listed"
