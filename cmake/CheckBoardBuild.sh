#!/usr/bin/env bash
# Builds boards as docs/configuration.md tells a user to, with its very command,
#   cmake --preset firmware -DZELMO_BOARD=<board> -B build/<board>
# then cmake --build build/<board>: QemuPciUart, and a board of one's own (MyBoard, COM2 at
# 57600 baud) added to a copy of this tree the way the page describes. Each must configure and
# build; its configure output says in one line which bench scenarios it leaves out, and ctest
# registers every other scenario of the table and none of those.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ZELMO_JOBS:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
me=CheckBoardBuild

copy=$work/tree
mkdir -p "$copy"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -

# A board of one's own: the measurement driver's file with its values, and the recorder's and the
# sample driver's taking it up, as Boards/Shipped and Boards/QemuPciUart do.
own=MyBoard
mkdir -p "$copy/Configuration/ZelmoPerformanceMeasurementDxe/Boards/$own"
cat >"$copy/Configuration/ZelmoPerformanceMeasurementDxe/Boards/$own/BoardConfiguration.h" <<'BOARD'
// A user's board: the debug UART at COM2, 57600 baud.
#ifndef ZELMO_BOARD_CONFIGURATION_H_
#define ZELMO_BOARD_CONFIGURATION_H_

constexpr void ApplyBoardConfiguration(PCD_CONFIG &Pcd) {
  Pcd.PcdSerialRegisterBase = 0x2F8;
  Pcd.PcdSerialBaudRate = 57600;
}

#endif  // ZELMO_BOARD_CONFIGURATION_H_
BOARD
for module in ZelmoPerformanceRecorderDxe ZelmoSampleDxe; do
  mkdir -p "$copy/Configuration/$module/Boards/$own"
  printf '#include "../../../ZelmoPerformanceMeasurementDxe/Boards/%s/BoardConfiguration.h"\n' "$own" \
    >"$copy/Configuration/$module/Boards/$own/BoardConfiguration.h"
done

scenarios=$(sed -n -E 's/^[[:space:]]*zelmo_bench_scenario\(([A-Za-z0-9-]+).*/\1/p' "$copy/Tests/Bench/Scenarios.cmake")
[ -n "$scenarios" ] || { echo "$me: Tests/Bench/Scenarios.cmake names no scenario" >&2; exit 1; }

for board in QemuPciUart "$own"; do
  log=$work/$board.log
  if ! (cd "$copy" && cmake --preset firmware -DZELMO_BOARD="$board" -B "build/$board") >"$log" 2>&1; then
    echo "$me: cmake --preset firmware -DZELMO_BOARD=$board -B build/$board failed:" >&2
    tail -20 "$log" >&2
    exit 1
  fi
  lines=$(grep -c "^-- Bench for board $board: leaves out " "$log" || true)
  [ "$lines" = 1 ] || { echo "$me: board $board: $lines lines say which scenarios the bench leaves out, not 1" >&2; exit 1; }
  left_out=$(sed -n "s/^-- Bench for board $board: leaves out .*: //p" "$log")
  registered=$(cd "$copy/build/$board" && ctest -N | sed -n -E 's/^ *Test +#[0-9]+: bench\.([a-z0-9-]+)$/\1/p')
  for name in $scenarios; do
    if grep -q -x -F "$name" <<<"$(tr ' ' '\n' <<<"$left_out")"; then
      ! grep -q -x -F "$name" <<<"$registered" || { echo "$me: board $board: bench.$name is left out and registered" >&2; exit 1; }
    else
      grep -q -x -F "$name" <<<"$registered" || { echo "$me: board $board: bench.$name is neither registered nor said to be left out" >&2; exit 1; }
    fi
  done
  if ! cmake --build "$copy/build/$board" -j "$jobs" >>"$log" 2>&1; then
    echo "$me: cmake --build build/$board failed:" >&2
    tail -20 "$log" >&2
    exit 1
  fi
  image=$copy/build/$board/Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.efi
  [ -s "$image" ] || { echo "$me: board $board: no driver image after the build" >&2; exit 1; }
  echo "board $board: configured and built with the documented command; the bench registers" \
    "$(wc -w <<<"$registered") scenarios and leaves out $(wc -w <<<"$left_out")"
done
