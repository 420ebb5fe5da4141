#!/usr/bin/env bash
# Builds the libraries and the demo host, then runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh --target tarn_host_demo
./build/tools/tarn_host_demo "$@"
