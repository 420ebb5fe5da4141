#!/usr/bin/env bash
# Builds everything and runs every test: on the normal build (build/), then on a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), then a short run of every fuzz
# target (scripts/fuzz.sh, build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
ctest --test-dir build --output-on-failure --parallel 2

# The benchmarks are left out: no test runs them, and they are timed on the normal build.
cmake -S . -B build-asan -G Ninja -DKELP_SANITIZE=ON -DKELP_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-asan
# The software rasteriser leaves one allocation behind when it is unloaded at exit, in every
# process that draws (the tools' tests run such processes), so leak reports would only repeat
# it; every other memory error still fails the run. The install check builds an uninstrumented
# host against the installed package and runs on the normal build.
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure --parallel 2 \
  -E '^install_and_example$'

./scripts/fuzz.sh 45
