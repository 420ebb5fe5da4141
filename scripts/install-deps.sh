#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Quiet and quick when they
# are all present; otherwise refreshes the package lists once and installs what is missing.
# With --training, also what the tone-mapping network's training tools need (PyTorch, OpenCV's
# Python module).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config binutils
  # The build's layering check.
  python3
  libhalide14-0-dev libabsl-dev libprotobuf-dev protobuf-compiler libeigen3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libgoogle-glog-dev libgflags-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  # The HDR panoramas and the renderer the exposure database is built from (their images are read
  # through OpenImageIO, below): the database's regeneration test uses them.
  blender-data povray
  # Exposure fusion, measured beside the tone-mapping pipeline in bench/.
  libopencv-photo-dev
  # The image files tarn_tonemap reads and writes (OpenEXR, Radiance, PFM, TIFF, PNG, JPEG), and
  # the HDR images and renders of the training tools.
  libopenimageio-dev
  # The tone-mapping training's view cache, whose test runs with the others.
  python3-numpy
  # The fuzz targets: clang with libFuzzer and its sanitizer runtimes.
  clang-14 libclang-rt-14-dev
)
if [[ "${1:-}" == "--training" ]]; then
  packages+=(python3-torch python3-opencv)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >/dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
