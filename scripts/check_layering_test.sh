#!/usr/bin/env bash
# Configures a small tree with one fault of each kind and checks that the layering check fails
# on exactly those: usage: check_layering_test.sh CHECKER FIXTURE_SOURCE_DIR
set -euo pipefail
checker=$1
fixture=$2
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cmake -S "$fixture" -B "$build" -G Ninja >/dev/null
if "$checker" "$build" >"$build/report" 2>&1; then
  echo "the check passed a tree with faults" >&2
  exit 1
fi
expected=(
  'high: high/high.cc includes "low/low.h" of low, which high does not link'
  'high/unlisted.h (included by high/high.cc) belongs to no target'
  'library uses_tool depends on tool helper'
  'library uses_tool depends on test code fixture'
)
for line in "${expected[@]}"; do
  grep -qF "$line" "$build/report" || { echo "missing: $line" >&2; cat "$build/report" >&2; exit 1; }
done
faults=$(grep -c . "$build/report")
# The four faults and the summary line; nothing about good/.
if [[ $faults -ne 5 ]] || grep -q 'good' "$build/report"; then
  echo "unexpected report:" >&2
  cat "$build/report" >&2
  exit 1
fi
