#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang in build-fuzz/ and runs each for SECONDS seconds
# (default 45), two at a time, each on a copy of its seed corpus. Stops at the first finding:
# the crashing input is left in build-fuzz/findings/. A run that reaches the time without a
# finding passes.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
seconds="${1:-45}"
shift || true
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(kelp_ae_stats_fuzzer kelp_ae_yuv_fuzzer training_database_fuzzer bundle_fuzzer
           graph_weights_fuzzer)
fi

cmake -S . -B build-fuzz -G Ninja -DKELP_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 \
      -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz --target "${targets[@]}"

# The software rasteriser's one allocation at unload is a false leak; the runs check memory
# errors, not leaks. A finding stops the run.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
out=build-fuzz/runs
mkdir -p "$out" build-fuzz/findings
run() {
  local target=$1
  rm -rf "$out/$target.corpus" && mkdir -p "$out/$target.corpus"
  [[ -d fuzz/corpus/$target ]] && cp fuzz/corpus/"$target"/* "$out/$target.corpus/"
  # The libraries log every input they refuse, and most fuzz inputs are refused: a loader target
  # writes about 1.6 GB of such lines in 45 seconds, and a longer run fills the disk. The log
  # keeps its end, which holds a finding's report and the final statistics.
  if build-fuzz/fuzz/"$target" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=30 \
       -artifact_prefix=build-fuzz/findings/"$target"- -print_final_stats=1 \
       "$out/$target.corpus" 2>&1 | tail -n 5000 >"$out/$target.log"; then
    echo "$target: $(grep -E 'stat::number_of_executed_units' "$out/$target.log" | awk '{print $2}') runs, no finding"
  else
    echo "$target: FINDING (log $out/$target.log)"; tail -40 "$out/$target.log"
    return 1
  fi
}
pids=()
status=0
for target in "${targets[@]}"; do
  run "$target" & pids+=($!)
  if [[ ${#pids[@]} -eq 2 ]]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[1]}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
