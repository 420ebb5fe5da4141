#!/usr/bin/env bash
# Builds everything and runs every test: on the normal build (build/), then on a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), then a short run of every fuzz
# target (scripts/fuzz.sh, build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
ctest --test-dir build --output-on-failure --parallel 2

cmake -S . -B build-asan -G Ninja -DKELP_SANITIZE=ON >/dev/null
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure --parallel 2

./scripts/fuzz.sh 45
