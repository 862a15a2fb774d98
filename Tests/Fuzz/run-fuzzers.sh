#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target from its committed seed corpus.
#
#   Tests/Fuzz/run-fuzzers.sh --seeds-only     each target over its seeds only (regression run)
#   Tests/Fuzz/run-fuzzers.sh [SECONDS]        each target for SECONDS (30 by default), as many
#                                              at a time as there are cores (ZELMO_FUZZ_JOBS)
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

build=build/fuzz
mkdir -p "$build/corpus" "$build/logs" "$build/artifacts"
if ! { cmake --preset fuzz && cmake --build --preset fuzz -j "${ZELMO_BUILD_JOBS:-$(nproc)}"; } >"$build/logs/build.log" 2>&1; then
  echo "run-fuzzers.sh: the fuzz build failed; the end of $build/logs/build.log:" >&2
  tail -n 30 "$build/logs/build.log" >&2
  exit 1
fi
targets=()
for seeds in Tests/Fuzz/Corpus/*/; do
  targets+=("$(basename "$seeds")")
done
[ "${#targets[@]}" -gt 0 ] || { echo "run-fuzzers.sh: no seed corpus in Tests/Fuzz/Corpus/, so no target to run" >&2; exit 1; }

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

# Side by side, as many at a time as the machine has cores (ZELMO_FUZZ_JOBS), all at once for a
# soak, one at a time on one core; a progress line every 10 s; the reports follow in target order.
jobs=${ZELMO_FUZZ_JOBS:-$(nproc)}
[ "$parallel" -eq 0 ] || jobs=${#targets[@]}
[ "$jobs" -ge 1 ] || jobs=1
pids=()
statuses=()
next=0 running=0 done_count=0 started=$SECONDS tick=$((SECONDS + 10))
while [ "$next" -lt "${#targets[@]}" ] || [ "$running" -gt 0 ]; do
  while [ "$running" -lt "$jobs" ] && [ "$next" -lt "${#targets[@]}" ]; do
    run "${targets[$next]}" &
    pids[next]=$!
    next=$((next + 1)) running=$((running + 1))
  done
  for index in "${!pids[@]}"; do
    [ -z "${statuses[index]:-}" ] || continue
    kill -0 "${pids[index]}" 2>/dev/null && continue
    statuses[index]=0
    wait "${pids[index]}" || statuses[index]=$?
    running=$((running - 1)) done_count=$((done_count + 1))
  done
  if [ "$SECONDS" -ge "$tick" ] && [ "$running" -gt 0 ]; then
    busy=()
    for index in "${!pids[@]}"; do
      [ -n "${statuses[index]:-}" ] || busy+=("${targets[$index]}")
    done
    echo "   $((SECONDS - started)) s: $done_count of ${#targets[@]} done; running ${busy[*]}"
    tick=$((SECONDS + 10))
  fi
  sleep 0.5
done
failed=0
for index in "${!targets[@]}"; do
  report "${targets[$index]}" "${statuses[index]}" || failed=1
done
exit "$failed"
