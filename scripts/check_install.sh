#!/usr/bin/env bash
# Installs a configured and built tree to a temporary prefix and checks the result as a host
# would use it: the public headers compile on their own, the pkg-config files give what links,
# and the example host (examples/, a CMake project of its own) builds against the installed
# package and runs.
#   check_install.sh BUILD_DIR EXAMPLES_DIR
set -euo pipefail
build=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

# The include tree holds the public headers and nothing else, and each compiles alone.
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
expected="./tarn/ae_stats_intel_ipu6.h ./tarn/kelp_ae_tarn.h ./tarn/lumagrid_tarn.h "
if [[ "$headers" != "$expected" ]]; then
  echo "installed headers: $headers; expected: $expected" >&2
  exit 1
fi
for header in $headers; do
  echo "#include \"${header#./}\"" |
    c++ -std=c++17 -Wall -Werror -fsyntax-only -I"$prefix/include" -x c++ -
done

# Both libraries are versioned.
for library in kelp_ae_tarn lumagrid_tarn; do
  soname=$(objdump -p "$prefix"/lib*/lib$library.so | awk '/SONAME/ {print $2}')
  [[ "$soname" == "lib$library.so.1" ]] || { echo "lib$library.so: SONAME '$soname'" >&2; exit 1; }
done

# The installed tool runs with the installed libraries.
"$prefix/bin/tarn_tonemap" --help >/dev/null

# pkg-config: the example compiles and links with its flags alone.
pc_dir=$(dirname "$(find "$prefix" -name kelp_ae_tarn.pc)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs kelp_ae_tarn lumagrid_tarn egl)
c++ -std=c++17 "$examples/camera_host.cc" $flags -o "$work/camera_host_pkg_config"

# CMake: the example project finds the package, builds and runs.
cmake -S "$examples" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null
"$work/example/camera_host"
