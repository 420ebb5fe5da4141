#!/usr/bin/env bash
# Installs what is missing, then configures and builds the tree in build/ (extra arguments go to
# the build, e.g. a target name).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build "$@"
