#!/usr/bin/env bash
# Measures and reports; never fails on a number. Writes build/benchmark/REPORT.md:
#  - exact instruction counts inside the real firmware (bench scenario exact-count, OVMF under
#    QEMU's -icount shift=0): marks through the protocol against direct calls into the same
#    minimal recorder, a mark while no performance protocol exists, marks into the recorder
#    driver as its log fills, the driver's start-up and a second load;
#  - the driver image's size, whole and per section (both boards), the recorder driver's, the
#    report's and the sample client's;
#  - instructions per forwarded mark in the host build, through the protocol against a direct
#    library call with the same recorder behind both, and per mark into the recorder's log as it
#    fills (valgrind's callgrind at -Os);
#  - port and configuration-space accesses per transmitted byte for a 40-byte line, on the fixed
#    UART and through one bridge (the board simulator's trace);
#  - the report's model and renderers over the largest log a recorder may hold (host, -Os);
#  - zelmo-boot reading marks.csv at 1, 10 and 100 times a full log, and comparing two sides of 10
#    boots of 4096 regions each (host, -Os, one thread), and its metrics command over an FBPT of
#    65,536 records (one core);
#  - zelmo-fwimage's insert into Debian's OVMF image against one decompression and one
#    recompression of its DXE volume;
#  - the instructions from reset to the boot program on Debian's OVMF image and on the one with
#    the recorder and the driver in its DXE volume, and where the dispatcher started each driver
#    (bench scenarios boot-cost-debian, boot-cost-drivers and firmware-dispatch-probe, all under
#    -icount shift=0,sleep=off);
#  - the wall time of each bench scenario in OVMF under QEMU, one at a time.
# With --baseline REV the report sets the exact counts and the image size of the tree at REV
# (built in build/baseline/, counted by this tree's bench) beside this tree's. With --update-copy
# the report also replaces the committed copy, Tests/Bench/REPORT.md.
set -euo pipefail
cd "$(dirname "$0")"

update_copy=0 baseline=
while [ $# -gt 0 ]; do
  case "$1" in
    --update-copy) update_copy=1; shift ;;
    --baseline) [ $# -ge 2 ] || { echo "run-benchmarks.sh: --baseline needs a revision" >&2; exit 2; }
      baseline=$2; shift 2 ;;
    *) echo "run-benchmarks.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

source Tests/Scripts/steps.sh
Tests/Bench/install-packages.sh --list tests --list benchmarks
jobs=$(nproc)
out=build/benchmark
configure_and_build() { cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs"; }
for preset in firmware benchmark; do
  step "build: $preset" "$out/logs/build-$preset.log" configure_and_build "$preset"
done

report=$out/REPORT.md
driver_path=Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.efi

# One table row per section: name, size in memory, size in the file.
sections() {
  llvm-readobj --sections "$1" | awk '
    function hex(text,    value, i) {
      value = 0
      for (i = 3; i <= length(text); i++) value = value * 16 + index("0123456789ABCDEF", toupper(substr(text, i, 1))) - 1
      return value
    }
    /Name:/ { name = $2 }
    /VirtualSize:/ { virtual = hex($2) }
    /RawDataSize:/ { printf "| `%s` | %d | %d |\n", name, virtual, $2 }'
}

image_section() {
  local title=$1 image=$2
  echo "### $title"
  echo
  echo "\`$image\`: $(stat -c %s "$image") bytes in the file."
  echo
  echo "| section | bytes in memory | bytes in the file |"
  echo "|---|---|---|"
  sections "$image"
  echo
}

echo "== callgrind: forwarded marks"
valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" "$out/Tests/Benchmark/ZelmoForwardingCost" \
  >"$out/forwarding.txt" 2>"$out/callgrind.log"
marks=$(awk '/marks-per-path/ { print $2 }' "$out/forwarding.txt")
inclusive() {
  callgrind_annotate --inclusive=yes "$out/callgrind.out" 2>/dev/null |
    awk -v f="$1" '$0 ~ ":" f "[ (]" { gsub(",", "", $1); print $1; exit }'
}
protocol=$(inclusive MarksThroughProtocol)
library=$(inclusive MarksThroughLibrary)
recorder=$(inclusive '[(]anonymous namespace[)]::CountMark')
per_mark() { awk -v a="$1" -v n="$marks" 'BEGIN { printf "%.1f", a / n }'; }

echo "== callgrind: marks into the recorder's log"
valgrind --tool=callgrind --callgrind-out-file="$out/callgrind-recorder.out" "$out/Tests/Benchmark/ZelmoRecorderCost" \
  >"$out/recorder-cost.txt" 2>"$out/callgrind-recorder.log"
recorder_calls=$(awk '/calls-per-case/ { print $2 }' "$out/recorder-cost.txt")
recorder_case() {
  callgrind_annotate --inclusive=yes --threshold=100 "$out/callgrind-recorder.out" 2>/dev/null |
    awk -v f="$1" -v n="$recorder_calls" '$0 ~ ":" f " " { gsub(",", "", $1); printf "%.1f", $1 / n; exit }'
}

echo "== simulator: accesses per byte"
"$out/Tests/Benchmark/ZelmoSerialAccesses" >"$out/accesses.txt"

echo "== report: the model at the largest log"
"$out/Tests/Benchmark/ZelmoReportBuild" >"$out/report-build.txt"

echo "== zelmo-boot: reading and compare"
"$out/Tests/Benchmark/ZelmoBootSpeed" >"$out/boot-speed.txt"
echo "== zelmo-boot: metrics over a full log"
taskset -c 0 "$out/Tests/Benchmark/ZelmoMetricsSpeed" >"$out/metrics-speed.txt"

echo "== firmware image: insert against one decompression and one recompression"
ovmf=/usr/share/OVMF/OVMF_CODE_4M.fd
"$out/Tests/Benchmark/ZelmoFirmwareImageCost" "$ovmf" \
  build/firmware/Feature/ZelmoPerformanceRecorderDxe/ZelmoPerformanceRecorderDxe.efi \
  "build/firmware/$driver_path" >"$out/fwimage.txt"
fwimage() { awk -v Name="$1" '$1 == Name { print $2 }' "$out/fwimage.txt"; }

# The drivers in the firmware image: what they cost a boot, and where the dispatcher started
# them, from the -icount scenarios' serial logs.
boot_count() { counts_of "build/firmware/Tests/Bench/$1/serial.log" | awk '$1 == "boot-to-program" { print $2 }'; }
firmware_image_section() {
  local debian drivers probes
  debian=$(boot_count boot-cost-debian)
  drivers=$(boot_count boot-cost-drivers)
  echo "## The drivers in the firmware image"
  echo
  echo "Instructions from reset to the entry of the boot program (where the shell would start), under"
  echo "QEMU's \`-icount shift=0,sleep=off\` (RTC on the guest's clock): Debian's \`OVMF_CODE_4M.fd\` (\`bench.boot-cost-debian\`) and the"
  echo "image with the recorder and the driver first in its DXE volume (\`OVMF_CODE_4M.zelmo-drivers.fd\`,"
  echo "\`bench.boot-cost-drivers\`). Boots of one image differed by up to 500000 (disk reads finish in host time)."
  echo
  echo "| image | instructions to the boot program |"
  echo "|---|---|"
  echo "| Debian's | ${debian:-not counted} |"
  echo "| with the recorder and the driver | ${drivers:-not counted} |"
  if [ -n "$debian" ] && [ -n "$drivers" ]; then
    awk -v a="$debian" -v b="$drivers" 'BEGIN { printf "| **what the two drivers add** | %d (%.3f %%; goal at most 0.1 %%) |\n", b - a, (b - a) * 100 / a }'
  fi
  echo
  echo "Where the dispatcher started them (\`bench.firmware-dispatch-probe\`: a probe driver right before"
  echo "the recorder, one right after the driver, and one with the sample DXE driver's depex right"
  echo "before it; each counts the loaded images, itself included, reads the counter and looks for"
  echo "each DXE architectural protocol):"
  echo
  echo "| probe | images loaded | counter | architectural protocols installed |"
  echo "|---|---|---|---|"
  tr -d '\r' <build/firmware/Tests/Bench/firmware-dispatch-probe/serial.log 2>/dev/null | awk '
    BEGIN { split("before the recorder|after the driver|before the sample DXE driver", place, "|") }
    $1 == "ZELMO-PROBE:" {
      n++; present = ""
      for (i = 9; i <= NF; i++) if ($i ~ /\+$/) present = present (present == "" ? "" : ", ") substr($i, 1, length($i) - 1)
      printf "| %s | %s | %s | %s |\n", place[n], $5, $7, present == "" ? "none" : present }'
  echo
  echo "Where the two drivers' instructions go (\`bench.instructions-debian\`, \`bench.instructions-drivers\`): the"
  echo "same two boots to a boot program that lists the loaded images and powers off, with QEMU's"
  echo "instruction-counting plugin (\`Tests/Bench/InstructionProfile/\`): the instructions each image"
  echo "executed, a halted processor counting nothing, charged by address to the listed images. Boots of"
  echo "one image give counts within a few hundred instructions of each other."
  echo
  "$out/Tools/ZelmoFirmwareImage/zelmo-fwimage" list build/firmware/FirmwareImage/OVMF_CODE_4M.zelmo-drivers.fd --json >"$out/drivers-image.json" &&
    Tests/Bench/InstructionProfile/attribute.py "$out/drivers-image.json" \
      build/firmware/Tests/Bench/instructions-debian build/firmware/Tests/Bench/instructions-drivers ||
    echo "(not counted: a run left no whole count)"
  echo
}

# A failed scenario still has its time; the report says which failed.
STEP_PROGRESS=bench_progress BENCH_WORK=build/firmware/Tests/Bench \
  step "bench: each scenario alone" "$out/bench-times.txt" ctest --preset firmware -j 1 --no-tests=error || true

# "ZELMO-BENCH: count NAME N" lines of an exact-count run, as "NAME N".
counts_of() { tr -d '\r' <"$1" 2>/dev/null | awk '$1 == "ZELMO-BENCH:" && $2 == "count" { print $3, $4 }'; }
counts_of build/firmware/Tests/Bench/exact-count/serial.log >"$out/counts.txt"
: >"$out/baseline-counts.txt"
base_image=
if [ -n "$baseline" ]; then
  echo "== baseline: the image at $baseline, counted by this tree's bench"
  base=$PWD/build/baseline
  rm -rf "$base"
  mkdir -p "$base/src"
  git archive "$baseline" | tar -x -C "$base/src"
  step "baseline: build $baseline" "$out/logs/build-baseline.log" \
    bash -c 'cd "$1" && cmake --preset firmware && cmake --build --preset firmware -j "$2"' _ "$base/src" "$jobs"
  base_image=$base/src/build/firmware/$driver_path
  # The scenario's own command, as the table gives it to ctest, with the baseline's image and
  # source (its assertion line names its own line number) and a work folder of its own.
  command=$(ctest --preset firmware -R '^bench\.exact-count$' -N -V | sed -n 's/^[0-9]*: Test command: //p')
  [ -n "$command" ] || { echo "run-benchmarks.sh: the firmware build has no scenario exact-count to count with" >&2; exit 1; }
  eval "arguments=($command)"
  for index in "${!arguments[@]}"; do
    case "${arguments[$index]}" in
      *=EFI/Zelmo/ZelmoPerformanceMeasurementDxe.efi) arguments[$index]=$base_image=EFI/Zelmo/ZelmoPerformanceMeasurementDxe.efi ;;
      --source) arguments[$((index + 1))]=$base/src ;;
      --work) arguments[$((index + 1))]=$base/exact-count ;;
    esac
  done
  step "baseline: exact-count of $baseline" "$out/baseline-exact-count.txt" "${arguments[@]}" || true
  counts_of "$base/exact-count/serial.log" >"$out/baseline-counts.txt"
fi
count() { awk -v Name="$2" '$1 == Name { print $2; found = 1 } END { if (!found) print "-" }' "$1"; }
# One row: what, the baseline's count (with --baseline), this tree's, the goal.
count_row() {
  if [ -n "$baseline" ]; then
    echo "| $2 | $(count "$out/baseline-counts.txt" "$1") | $(count "$out/counts.txt" "$1") | $3 |"
  else
    echo "| $2 | $(count "$out/counts.txt" "$1") | $3 |"
  fi
}
size_row() {
  local image=$1
  [ -f "$image" ] && stat -c %s "$image" || echo "-"
}

{
  echo "# Benchmark report"
  echo
  echo "Generated by \`./run-benchmarks.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs"
  echo "($(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)), $(clang --version | head -1),"
  echo "QEMU $(dpkg-query -W -f='${Version}' qemu-system-x86), OVMF $(dpkg-query -W -f='${Version}' ovmf)."
  echo "Figures are reported, never judged: nothing here fails on a number."
  echo
  echo "## Exact instruction counts in the firmware"
  echo
  echo "Scenario \`bench.exact-count\` (\`ctest --preset firmware -R exact-count\`): the shipped image in"
  echo "OVMF under QEMU with \`-icount shift=0\`, where the time-stamp counter advances by exactly one per"
  echo "guest instruction. Each count is taken between two \`lfence; rdtsc\` around a call made the way"
  echo "a caller writes it (its arguments, the call, the return), less the same region around a call"
  echo "of a function that returns at once; the smallest of 16 runs for marks, of 4 for the marks that"
  echo "look for a recorder, of 3 for the empty image; the start-ups happen once per boot. The"
  echo "recorder behind both paths of a single mark is one minimal function (it counts the mark and"
  echo "returns); the pairs go into the recorder driver (\`Feature/ZelmoPerformanceRecorderDxe\`)."
  if [ -n "$baseline" ]; then
    echo "\"Before\" is the image built from \`$baseline\`, counted by the same bench."
    echo
    echo "| instructions | before | now | goal |"
    echo "|---|---|---|---|"
  else
    echo
    echo "| instructions | now | goal |"
    echo "|---|---|---|"
  fi
  count_row mark-start-protocol "start mark through the protocol" ""
  count_row mark-start-direct "start mark by a direct call into the recorder" ""
  count_row mark-start-overhead "**what the protocol adds to a start mark**" "at most 9"
  count_row mark-end-protocol "end mark through the protocol" ""
  count_row mark-end-direct "end mark by a direct call into the recorder" ""
  count_row mark-end-overhead "**what the protocol adds to an end mark**" "at most 9"
  count_row pair-recorder-protocol "start and end mark through the protocol into the recorder driver" ""
  count_row pair-recorder-direct "the same pair by direct calls into the recorder driver" ""
  count_row pair-recorder-overhead "what the protocol adds to that pair" "at most 24"
  count_row pair-recorder-boot-log "**a start and its end by direct calls, after the 330 records a boot leaves**" "at most 300"
  count_row end-recorder-far-start "**an end by a direct call whose start lies 1500 records back**" "at most 300"
  count_row end-recorder-unmatched-full-log "**an end by a direct call that matches nothing, in a full log**" "at most 300"
  count_row mark-start-no-recorder "start mark while no performance protocol exists (two lookups)" "unchanged"
  count_row mark-end-no-recorder "end mark while no performance protocol exists (two lookups)" "unchanged"
  count_row driver-start-up "**driver start-up**: \`StartImage\` of the driver less that of an empty image" ""
  count_row second-load "second load (assertion line on the UART, breakpoint), less the empty image" ""
  count_row start-empty-image "\`StartImage\` of an image that returns at once" ""
  count_row install-new-interface "the firmware installing an interface it has not seen, called by the bench" ""
  count_row install-known-interface "the same for an interface it knows, on a new handle" ""
  echo
  echo "## Image size"
  echo
  if [ -n "$baseline" ]; then
    echo "| image | before (\`$baseline\`) | now | goal |"
    echo "|---|---|---|---|"
    echo "| driver, shipped board | $(size_row "$base_image") | $(size_row "build/firmware/$driver_path") | at most 4608 |"
    echo "| driver, QemuPciUart board | $(size_row "$base/src/build/firmware/Boards/QemuPciUart/$driver_path") | $(size_row "build/firmware/Boards/QemuPciUart/$driver_path") | |"
    echo
  fi
  image_section "Driver, shipped board" "build/firmware/$driver_path"
  image_section "Driver, QemuPciUart board" "build/firmware/Boards/QemuPciUart/$driver_path"
  image_section "Recorder driver" "build/firmware/Feature/ZelmoPerformanceRecorderDxe/ZelmoPerformanceRecorderDxe.efi"
  image_section "Report application" "build/firmware/Application/ZelmoReport.efi"
  image_section "Sample client" "build/firmware/Application/ZelmoSampleClient.efi"
  echo "## Host build: instructions per forwarded mark"
  echo
  echo "Not the image: the host build at -Os (preset \`benchmark\`), where every \`EFIAPI\` call is a"
  echo "Microsoft-ABI transition on a System V host, with the simulated firmware and one counting"
  echo "extended performance protocol installed, $marks marks per path (half start, half end), counted"
  echo "by callgrind as the inclusive cost of the loop that makes them, loop included. The exact"
  echo "counts above are the image's."
  echo
  echo "| path | instructions per mark |"
  echo "|---|---|"
  echo "| \`StartMeasurement\` / \`EndMeasurement\` through the protocol | $(per_mark "$protocol") |"
  echo "| \`StartPerformanceMeasurement\` / \`EndPerformanceMeasurement\` called directly | $(per_mark "$library") |"
  echo "| difference: what the protocol adds | $(per_mark "$((protocol - library))") |"
  echo "| the counting recorder itself, in both | $(per_mark "$((recorder / 2))") |"
  echo
  echo "The host build reads the build configuration from a writable record (host tests change it),"
  echo "where the image has constants; the enable test costs a load more here than in the image."
  echo
  echo "## Host build: instructions per mark into the recorder's log"
  echo
  echo "The recorder driver loaded on the simulated firmware (preset \`benchmark\`), its extended protocol"
  echo "called directly, each case $recorder_calls times, counted by callgrind as the inclusive cost of"
  echo "the function that makes it (\`Tests/Benchmark/RecorderCost.cpp\`). The simulated processor's interrupt"
  echo "flag is host code, so the figures show how the cost moves with the log, not the image's."
  echo
  echo "| case | instructions |"
  echo "|---|---|"
  echo "| a start and its end at an empty log | $(recorder_case PairAtAnEmptyLog) |"
  echo "| the same after the 330 records a boot leaves | $(recorder_case PairAfterABootsRecords) |"
  echo "| an end whose start lies 1500 records back | $(recorder_case EndOfAStartFarBack) |"
  echo "| an end that matches nothing, in a full log | $(recorder_case EndMatchingNothingInAFullLog) |"
  echo
  echo "## Accesses per transmitted byte"
  echo
  echo "One 40-byte line (38 characters and CR LF) through \`SerialPortWrite\` after"
  echo "\`SerialPortInitialize\`, counted in the board simulator's trace; a transmitter that is"
  echo "always ready, so every wait ends at its first read."
  echo
  echo "| UART | port accesses | configuration accesses | total per line | port per byte | configuration per byte |"
  echo "|---|---|---|---|---|---|"
  awk '$1 == "fixed-uart" { printf "| fixed, I/O 0x3F8 | %d | %d | %d | %.2f | %.2f |\n", $5, $7, $5 + $7, $5 / $3, $7 / $3 }' "$out/accesses.txt"
  awk '$1 == "pci-uart-one-bridge" { printf "| PCI, behind one bridge (I/O BAR) | %d | %d | %d | %.2f | %.2f |\n", $5, $7, $5 + $7, $5 / $3, $7 / $3 }' "$out/accesses.txt"
  echo
  echo "Per line on either UART: one data write per byte, and per 16-byte chunk one FIFO check and"
  echo "one wait for the transmitter. The PCI UART adds its whole bridge walk each time the register"
  echo "base is looked up: once for the call and once more for each chunk."
  echo
  echo "## The report at the largest log"
  echo
  echo "Host figures (preset \`benchmark\`, -Os): \`ReportBuild\` (order, nesting, modules, totals and"
  echo "trace tracks) and the table, marks.csv, timeline.svg and boot.json rendered to a sink that discards, over as many"
  echo "records as a recorder may hold (\`ZELMO_PERFORMANCE_RECORDER_MAXIMUM_CAPACITY\`), the best of 5 runs"
  echo "(\`Tests/Benchmark/ReportBuild.cpp\`)."
  echo
  echo "| log | records | build ms | render ms | deepest | modules | tracks |"
  echo "|---|---|---|---|---|---|---|"
  awk '$1 == "report-build" { printf "| %s | %d | %.1f | %.1f | %d | %d | %d |\n", $2, $3, $4, $5, $7, $9, $11 }' "$out/report-build.txt"
  echo
  echo "## zelmo-boot"
  echo
  echo "Host figures (preset \`benchmark\`, -Os, one thread), the best of 5 runs after one unmeasured"
  echo "(\`Tests/Benchmark/BootSpeed.cpp\`). Reading: \`ReadBootCsv\` over marks.csv text in memory, a"
  echo "full log being a boot of 4096 regions (64 drivers of 64 regions) as the report writes it."
  echo
  echo "| marks.csv | rows | bytes | ms | ns per row | MB/s |"
  echo "|---|---|---|---|---|---|"
  awk '$1 == "boot-read" { printf "| %s a full log | %d | %d | %.1f | %.0f | %.0f |\n", $2, $3, $4, $5, $5 * 1e6 / $3, $4 / $5 / 1000 }' "$out/boot-speed.txt"
  echo
  awk '$1 == "boot-compare-input" { printf "Compare: two sides of %d boots of %d regions each (%d bytes of marks.csv in all, %d regions on both sides), budget 5 %% and 50 us; goal: under 200 ms on one core.\n", $2, $3, $4, $5 }' "$out/boot-speed.txt"
  echo
  echo "| part | ms |"
  echo "|---|---|"
  awk '$1 == "boot-compare" {
    what = "the JSON (`RenderComparisonJson`)"
    if ($2 == "command") what = "**the whole command** (`RunBootTool`: 20 files read, matched, table made)"
    if ($2 == "match") what = "matching and medians (`CompareBoots`), boots already read"
    if ($2 == "table") what = "the table (`RenderComparisonText`)"
    printf "| %s | %.1f |\n", what, $3 }' "$out/boot-speed.txt"
  echo
  awk '$1 == "boot-metrics-input" { printf "Metrics (`Tests/Benchmark/MetricsSpeed.cpp`, on one core): an FBPT of a full log, %d records (%d bytes; 64 drivers of 1024 regions), as `zelmo-boot metrics` reads it from the FPDT and memory files; the file it writes is %d bytes.\n", $2, $3, $4 }' "$out/metrics-speed.txt"
  echo
  echo "| part | ms |"
  echo "|---|---|"
  awk '$1 == "boot-metrics" {
    what = "the exposition text (`RenderBootMetrics`: the regions through the report model, the slowest 20)"
    if ($2 == "command") what = "**the whole command** (`RunBootTool`: tables read, history kept, file written and renamed)"
    if ($2 == "read") what = "reading the FPDT and the FBPT (`ReadFirmwareBoot`)"
    printf "| %s | %.1f |\n", what, $3 }' "$out/metrics-speed.txt"
  echo
  echo "## Firmware image tool"
  echo
  echo "\`zelmo-fwimage insert\` of the recorder and the driver (\`--first\`) into Debian's"
  echo "\`OVMF_CODE_4M.fd\`, the whole command (read, insert, repack, verify, write), against one"
  echo "decompression and one recompression of the LZMA section that holds the DXE volume with the"
  echo "image's own properties (host build at -Os with Debian's liblzma; wall time, best of 3, 2 and 2"
  echo "runs; the machine's other load shows in these)."
  echo
  echo "| step | milliseconds |"
  echo "|---|---|"
  echo "| decompression ($(fwimage packed-bytes) bytes to $(fwimage unpacked-bytes)) | $(fwimage decompress-ms) |"
  echo "| recompression (to $(fwimage repacked-bytes) bytes) | $(fwimage recompress-ms) |"
  echo "| **insert** | $(fwimage insert-ms) |"
  echo "| insert / (decompression + recompression); goal at most 1.10 | $(fwimage insert-over-both) |"
  echo
  firmware_image_section
  echo "## Bench scenarios"
  echo
  echo "Wall time of each scenario run alone (\`ctest --preset firmware -j 1\`): one boot of OVMF"
  echo "under QEMU without KVM, from start to the bench's shutdown; for a \`shell-\` scenario, every"
  echo "boot of its shell session, to the shutdown or the exception dump."
  echo
  echo "| scenario | result | seconds |"
  echo "|---|---|---|"
  awk '/Test +#[0-9]+: bench\./ {
    for (i = 1; i <= NF; i++) if ($i ~ /^bench\./) name = $i
    result = ($0 ~ /Passed/) ? "passed" : "failed"
    printf "| `%s` | %s | %s |\n", name, result, $(NF - 1) }' "$out/bench-times.txt"
  # What the figures mean against their goals, and what each change bought: written by hand.
  if [ -f Tests/Bench/REPORT-NOTE.md ]; then
    echo
    cat Tests/Bench/REPORT-NOTE.md
  fi
} >"$report"

[ "$update_copy" -eq 0 ] || cp "$report" Tests/Bench/REPORT.md
echo "== report: $report"
cat "$report"
