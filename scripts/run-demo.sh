#!/usr/bin/env bash
# Builds the libraries and the demo host, then runs the demo; its images go to build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh --target tarn_host_demo
mkdir -p build/demo
./build/tools/tarn_host_demo --out build/demo "$@"
