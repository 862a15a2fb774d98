#!/usr/bin/env bash
# The other half of a refusal check: a check that passes when the firmware refuses an image must
# fail when the firmware loads it. Runs one Secure Boot scenario with the Secure Boot code on
# the plain variable store (OVMF_VARS_4M.fd: no keys enrolled, so Secure Boot is off and every
# image loads), and passes only when the scenario fails and each named check is among its
# failures: a bench check ("NAME FAIL" in its report) or one of the judge's log checks.
#   expect-refusals-fail.sh --check NAME... -- RUN-SCENARIO-ARGUMENTS...
set -euo pipefail
expected=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  [ "$1" = --check ] && [ $# -ge 2 ] || { echo "expect-refusals-fail.sh: --check NAME... -- ARGUMENTS" >&2; exit 2; }
  expected+=("$2")
  shift 2
done
[ "${1-}" = -- ] && [ "${#expected[@]}" -gt 0 ] || { echo "expect-refusals-fail.sh: --check NAME... -- ARGUMENTS" >&2; exit 2; }
shift

set +e
output=$("$(dirname "$0")/../run-scenario.sh" "$@" --vars /usr/share/OVMF/OVMF_VARS_4M.fd 2>&1)
status=$?
set -e
printf '%s\n' "$output"
case "$status" in
  1) ;;
  0) echo "expect-refusals-fail.sh: the scenario passed with Secure Boot off: its refusals prove nothing" >&2; exit 1 ;;
  *) echo "expect-refusals-fail.sh: the scenario could not run (status $status)" >&2; exit 1 ;;
esac
log_checks=$(sed -n 's/^  failed log checks: //p' <<<"$output")
missing=0
for check in "${expected[@]}"; do
  if grep -q -E "^  $check FAIL( |$)" <<<"$output" || [[ " $log_checks " == *" $check "* ]]; then
    echo "with Secure Boot off: $check fails, as it must"
  else
    echo "expect-refusals-fail.sh: with Secure Boot off, $check did not fail" >&2
    missing=$((missing + 1))
  fi
done
[ "$missing" -eq 0 ]
