# Sourced by the top-level scripts: each step of a long run as one line, its output in a log.
#
#   step NAME LOG COMMAND...
#
# prints "== NAME", runs COMMAND with its output in LOG, and while it runs prints a line every
# STEP_TICK seconds (10) with the time so far and what it is doing: LOG's last line, or what the
# function named by STEP_PROGRESS prints, if set. Its status is COMMAND's; on failure it shows the
# end of LOG and names it, so nothing that went wrong is left in a file without a word.

STEP_TICK=${STEP_TICK:-10}

# One line of a log, fit for a progress line: no CR, no escapes, at most 100 characters.
step_last_line() {
  tail -c 4096 "$1" 2>/dev/null | tr -d '\000' | tr '\r' '\n' | sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' -e '/^[[:space:]]*$/d' |
    tail -n 1 | cut -c1-100
}

# step_watch PID LOG: waits for PID, printing the progress lines; returns its status.
step_watch() {
  local pid=$1 log=$2 status=0 started=$SECONDS next=$((SECONDS + STEP_TICK)) doing
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$SECONDS" -ge "$next" ]; then
      if [ -n "${STEP_PROGRESS:-}" ]; then
        doing=$("$STEP_PROGRESS" "$log" || true)
      else
        doing=$(step_last_line "$log")
      fi
      echo "   $((SECONDS - started)) s: ${doing:-(no output yet)}"
      next=$((SECONDS + STEP_TICK))
    fi
    sleep 0.5
  done
  wait "$pid" || status=$?
  return "$status"
}

step() {
  local name=$1 log=$2 status=0 started=$SECONDS
  shift 2
  mkdir -p "$(dirname "$log")"
  echo "== $name"
  "$@" </dev/null >"$log" 2>&1 &
  step_watch $! "$log" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "== $name: FAILED (status $status) after $((SECONDS - started)) s; the end of $log:"
    tail -n 40 "$log" | sed 's/^/  /'
    echo "== the whole output is in $log"
  fi
  return "$status"
}

# For a step that runs bench scenarios through ctest (STEP_PROGRESS=bench_progress, BENCH_WORK the
# folder of their work folders): each scenario started and not yet finished, with the last line
# its bench application printed, or which boot of its shell session it is in.
bench_progress() {
  local log=$1 name serial detail boots running=()
  while read -r name; do
    grep -q -E "Test +#[0-9]+: bench\.$name " "$log" && continue
    serial=$BENCH_WORK/$name/serial.log
    detail=$( (tr -d '\r\000' <"$serial") 2>/dev/null | grep -a -o 'ZELMO-BENCH: .*' | tail -n 1 | cut -c14-60 || true)
    # Each boot of a shell session shows the boot manager's countdown once.
    boots=$(grep -a -c 'Press .*ESC.* in 5 seconds' "$serial" 2>/dev/null || true)
    if [ "${boots:-0}" -gt 0 ]; then
      detail="boot $boots"
    elif [ -z "$detail" ]; then
      detail="firmware starting"
    fi
    running+=("$name ($detail)")
  done < <(sed -n -E 's/^ +Start +[0-9]+: bench\.([A-Za-z0-9-]+)$/\1/p' "$log")
  [ "${#running[@]}" -gt 0 ] || { echo "starting"; return; }
  printf 'running %s' "${running[0]}"
  [ "${#running[@]}" -eq 1 ] || printf '; %s' "${running[@]:1}"
  echo
}
