#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target from its committed seed corpus.
#
#   Tests/Fuzz/run-fuzzers.sh --seeds-only     each target over its seeds only (regression run)
#   Tests/Fuzz/run-fuzzers.sh [SECONDS]        each target for SECONDS (30 by default), in turn
#   Tests/Fuzz/run-fuzzers.sh --parallel 3600  a soak: all targets at once, one process each
#
# New inputs collect in build/fuzz/corpus/<target>, logs in build/fuzz/logs/<target>.log, and an
# input that breaks a property lands in build/fuzz/artifacts/. Commit such a reproducer to
# Tests/Fuzz/Corpus/<target>/ once the fault is fixed, so every later run repeats it.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=30
seeds_only=0
parallel=0
for argument in "$@"; do
  case "$argument" in
    --seeds-only) seeds_only=1 ;;
    --parallel) parallel=1 ;;
    *[!0-9]*|'') echo "usage: $0 [--seeds-only] [--parallel] [SECONDS]" >&2; exit 2 ;;
    *) seconds=$argument ;;
  esac
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${ZELMO_BUILD_JOBS:-$(nproc)}"

build=build/fuzz
mkdir -p "$build/corpus" "$build/logs" "$build/artifacts"
targets=()
for seeds in Tests/Fuzz/Corpus/*/; do
  targets+=("$(basename "$seeds")")
done

run() {
  local target=$1
  local binary="$build/Tests/Fuzz/$target"
  local log="$build/logs/$target.log"
  # A bounded model may wait on purpose, but never for a second.
  local common=(-timeout=10 -rss_limit_mb=4096 -artifact_prefix="$build/artifacts/$target-")
  if [ "$seeds_only" -eq 1 ]; then
    "$binary" "${common[@]}" -runs=0 "Tests/Fuzz/Corpus/$target" >"$log" 2>&1
  else
    mkdir -p "$build/corpus/$target"
    nice "$binary" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$build/corpus/$target" "Tests/Fuzz/Corpus/$target" >"$log" 2>&1
  fi
}

report() {
  local target=$1 status=$2
  local log="$build/logs/$target.log"
  if [ "$status" -ne 0 ]; then
    echo "== $target: FAILED (see $log)"
    grep -a -m 5 -E 'property broken|ERROR|SUMMARY' "$log" || true
    return 1
  fi
  # The last coverage line and the execution count.
  local last runs
  last=$(grep -a -E '^#[0-9]+' "$log" | tail -n 1)
  runs=$(grep -a -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  echo "== $target: ok; ${last}${runs:+; executions $runs}"
}

# In turn, or all at once for a soak; the reports follow in target order either way.
pids=()
statuses=()
for index in "${!targets[@]}"; do
  run "${targets[$index]}" &
  pids[index]=$!
  if [ "$parallel" -eq 0 ]; then
    statuses[index]=0
    wait "${pids[index]}" || statuses[index]=$?
  fi
done
failed=0
for index in "${!targets[@]}"; do
  if [ "$parallel" -eq 1 ]; then
    statuses[index]=0
    wait "${pids[index]}" || statuses[index]=$?
  fi
  report "${targets[$index]}" "${statuses[index]}" || failed=1
done
exit "$failed"
