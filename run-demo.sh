#!/usr/bin/env bash
# Builds the firmware images, then boots the rebuilt OVMF image (the recorder, the driver and the
# sample DXE driver in its DXE volume) under QEMU into the firmware's own shell, where a
# startup.nsh runs the sample client and the report, and powers off. Shows the session as a user sees it (the report's table among it) and
# leaves the report's marks.csv and timeline.svg, the picture as a PNG, and the console in
# build/demo/. Installs what it needs from Tests/Packages/demo.txt first; a line per step, each
# step's output in build/demo/logs/.
set -euo pipefail
cd "$(dirname "$0")"
source Tests/Scripts/steps.sh

started=$SECONDS
Tests/Bench/install-packages.sh --list demo

demo=build/demo
logs=$demo/logs
rm -rf "$demo"
mkdir -p "$logs"

build() { cmake --preset firmware && cmake --build --preset firmware -j "$(nproc)"; }
step "build: the firmware images" "$logs/build.log" build

# The bench scenario shell-demo (Tests/Bench/Scenarios.cmake) is the demo; its startup.nsh is
# made from Tests/Bench/Shell/demo.nsh.
scenario=shell-demo
session=build/firmware/Tests/Bench/$scenario
registered=$(ctest --preset firmware -N -R "^bench\\.$scenario\$" | sed -n 's/^Total Tests: //p') || registered=0
if [ "${registered:-0}" -ne 1 ]; then
  echo "run-demo.sh: the firmware build has no test bench.$scenario, so there is no demo to run:" >&2
  if grep -q -i -E '^ZELMO_BENCH_SCENARIOS:[A-Z]*=(OFF|0|FALSE|NO|N)$' build/firmware/CMakeCache.txt; then
    echo "  build/firmware/CMakeCache.txt has ZELMO_BENCH_SCENARIOS=OFF; reconfigure with" >&2
    echo "  cmake --preset firmware -DZELMO_BENCH_SCENARIOS=ON, or remove build/firmware" >&2
  else
    echo "  Tests/Bench/Scenarios.cmake has no entry $scenario" >&2
  fi
  exit 1
fi

status=0
step "boot: OVMF under QEMU into its own shell, which runs startup.nsh" "$logs/boot.log" \
  ctest --preset firmware -R "^bench\\.$scenario\$" --no-tests=error --verbose || status=$?
# run-scenario.sh ends with the judge's verdict line; without one, the scenario never ran.
verdict=$(sed -n -E "s/^[0-9]+: (bench $scenario: (PASS|FAIL).*)/\\1/p" "$logs/boot.log")
if [ -z "$verdict" ]; then
  echo "run-demo.sh: bench.$scenario did not run (no verdict in $logs/boot.log)" >&2
  exit 1
fi

if [ -f "$session/console.txt" ]; then
  cp "$session/console.txt" "$demo/console.txt"
  echo "== the shell session, as its console showed it"
  echo "  (left out: the boot manager's lines before the shell, in $demo/console.txt; its"
  echo "  'BdsDxe: failed to load Boot0001 \"UEFI QEMU DVD-ROM ...\": Not Found', and the same for the"
  echo "  disk, are normal: neither holds a boot program, so it goes on to the shell)"
  awk '/^UEFI Interactive Shell v/ { shown = 1 } shown { print "  " $0 }' "$demo/console.txt"
fi
files=()
for file in marks.csv timeline.svg boot.json samples.folded flame.svg; do
  if [ -f "$session/$file" ]; then
    cp "$session/$file" "$demo/"
    files+=("$demo/$file")
  else
    echo "run-demo.sh: the report wrote no $file" >&2
    status=1
  fi
done
if [ -f "$demo/timeline.svg" ]; then
  if rsvg-convert "$demo/timeline.svg" -o "$demo/timeline.png" 2>"$logs/rsvg-convert.log"; then
    rm -f "$logs/rsvg-convert.log"
    files+=("$demo/timeline.png")
  else
    echo "run-demo.sh: rsvg-convert could not draw timeline.svg (see $logs/rsvg-convert.log)" >&2
    status=1
  fi
fi

echo "== $verdict"
sed -n -E 's/^[0-9]+:   /  /p' "$logs/boot.log"
echo "== done in $((SECONDS - started)) s"
echo "  ran: the firmware build, and one boot of OVMF into its shell running Tests/Bench/Shell/demo.nsh"
echo "  files: ${files[*]} $demo/console.txt"
echo "  logs: $logs/build.log (the build), $logs/boot.log (the boot), and the session's in $session/"
echo "  look: xdg-open $demo/timeline.png, or column -s, -t <$demo/marks.csv"
exit "$status"
