#!/usr/bin/env bash
# Boots one bench scenario in OVMF under QEMU and turns what it printed into pass or fail. ctest
# calls it with what Tests/Bench/Scenarios.cmake says of the scenario.
#
#   run-scenario.sh --scenario NAME --source REPOSITORY --work DIR --devices QemuDevices.txt
#                   [--bench ZelmoBench.efi | --shell SCRIPT.nsh [--ends-in-dump]]
#                   [--volume FILE=PATH]... [--check NAME]...
#                   [--qemu-arg ARGUMENT]... [--keep PATH]... [--timeout SECONDS]
#                   [--firmware CODE.fd] [--compare-firmware CODE.fd]
#                   [--secure-boot [--refused-boot-program]] [--vars VARS.fd]
#
# The boot disk is a FAT image (fat-disk.sh) holding each --volume FILE at PATH. With --bench,
# the bench application boots as EFI/BOOT/BOOTX64.EFI, reads NAME from EFI/Zelmo/Scenario.txt,
# and its report is judged. With --shell, the firmware boots into its own shell, which runs the
# startup.nsh made from SCRIPT (make-startup-nsh.sh) in as many boots as it asks for
# (shell-session.sh); the session must end in a shutdown, or with --ends-in-dump in the
# exception dump, and the console as a user reads it stays in WORK/console.txt. --devices is a
# board's QemuDevices.txt (one QEMU option and its value a line, @WORK@ for WORK). The firmware
# console and port 0x3F8 go to WORK/serial.log; a board's devices may write logs of their own
# into WORK. After the run the disk's files are in WORK/disk, each --keep PATH is copied from
# there into WORK, and the logs stay. Each --check NAME runs check_NAME below (dashes as
# underscores) on the logs. --firmware is the firmware's code image the machine boots (Debian's
# OVMF_CODE_4M.fd unless given). With --compare-firmware a shell scenario's session runs a second
# time on that code image, on a fresh variable store and the same volume, into WORK/compare.
#
# --secure-boot boots Debian's Secure Boot build (OVMF_CODE_4M.secboot.fd, which needs SMM and a
# secure flash) on a copy of OVMF_VARS_4M.snakeoil.fd: Secure Boot on, the test key in PK, KEK and
# db. With --refused-boot-program the boot manager must refuse the bench: the run ends once it has
# given up, and the bench's report is not judged. --vars boots another variable store instead,
# e.g. the plain OVMF_VARS_4M.fd, with which the Secure Boot code checks no signature: the
# ctests "bench.<name>.secure-boot-off" (SecureBoot/expect-refusals-fail.sh) run a scenario so to
# show that its refusal checks fail when the firmware loads the images.
set -euo pipefail

failures=()
fail() { failures+=("$1"); }

# What the serial port carried between the end of the line "marker FROM" and the start of
# "marker TO", as printed by the bench.
between() {
  local rest=${text#*"ZELMO-BENCH: marker $1"$'\r\n'}
  [ "$rest" != "$text" ] || { echo "<no marker $1>"; return; }
  case "$rest" in *"ZELMO-BENCH: marker $2"*) ;; *) echo "<no marker $2>"; return ;; esac
  printf '%s' "${rest%%"ZELMO-BENCH: marker $2"*}"
}
shown() { printf '"%s"' "$(printf '%s' "$1" | head -c 240 | cat -v | tr '\n' '|')"; }

expect_quiet() {
  local got
  got=$(between "$1" "$2"; printf x); got=${got%x}
  [ -z "$got" ] || fail "serial output between $1 and $2: $(shown "$got")"
}

# The line the driver's duplicate check writes; its line number is looked up in the source.
module=Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.cpp
assert_line() {
  local lines
  lines=$(grep -n 'ASSERT_PROTOCOL_ALREADY_INSTALLED' "$source/$module" | cut -d: -f1)
  [ "$(wc -w <<<"$lines")" -eq 1 ] || { echo "<duplicate check not found once in $module>"; return; }
  printf 'ASSERT %s(%s): &gZelmoPerformanceMeasurementProtocolGuid already installed in database\r\n' "$module" "$lines"
}

# The log checks that scenarios name. The shipped image writes nothing to the serial port while
# it loads or forwards marks; the image that finds its protocol already installed writes one
# CR LF-terminated assertion line, on the console or on the board's PCI UART.
check_quiet_first_load() { expect_quiet load-1-begin load-1-end; }
check_quiet_marks() { expect_quiet marks-begin marks-end; }
check_quiet_second_load() { expect_quiet load-2-begin load-2-end; }

check_assertion_on_console() {
  local expected got
  expected=$(assert_line; printf x); expected=${expected%x}
  got=$(between load-2-begin load-2-end; printf x); got=${got%x}
  [ "$got" = "$expected" ] || fail "second load wrote $(shown "$got") instead of $(shown "$expected")"
}

# The QemuPciUart board's devices write the PCI UART to WORK/pci-uart.log.
check_assertion_on_pci_uart() {
  local expected pci_text occurrences
  [ -f "$work/pci-uart.log" ] || { fail "no PCI UART log $work/pci-uart.log"; return; }
  expected=$(assert_line; printf x); expected=${expected%x}
  pci_text=$(tr -d '\000' <"$work/pci-uart.log")
  occurrences=$(grep -a -c -F "${expected%$'\r\n'}" <<<"$pci_text" || true)
  [ "$occurrences" -eq 1 ] || fail "the assertion line appears $occurrences times in the PCI UART's log"
  case "$pci_text" in *"$expected"*) ;; *) fail "no CR LF-terminated assertion line in the PCI UART's log" ;; esac
  case "$text" in *'already installed in database'*) fail "the assertion line reached the firmware console" ;; esac
}

# Shell scenarios: the console of boot N, from its shell banner to the next one, in boot_text;
# a boot the console does not hold fails, so that nothing is refused in a boot that never was.
in_boot() {
  boot_text=$(awk -v n="$1" '/^UEFI Interactive Shell v/ { seen++ } seen == n; END { exit (seen < n) }' \
    "$work/console.txt") || { fail "boot $1: not in console.txt"; return 1; }
}
# The console of boot N on standard output, for checks that read it whole.
shell_boot() { awk -v n="$1" '/^UEFI Interactive Shell v/ { seen++ } seen == n' "$work/console.txt"; }
expect_in_boot() { in_boot "$1" || return 0; grep -q -E -e "$2" <<<"$boot_text" || fail "boot $1: $3"; }
# grep's status 2 (a bad pattern) must not count as "not there".
refuse_in_boot() {
  local status=0
  in_boot "$1" || return 0
  grep -q -E -e "$2" <<<"$boot_text" || status=$?
  case "$status" in 1) ;; 0) fail "boot $1: $3" ;; *) fail "boot $1: pattern $(shown "$2") did not run" ;; esac
}
# dh -p lists each handle with the protocol on a line of its own: "B7: <its protocols>".
measurement_handle='^ *[0-9A-F]+: .*C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B'
recorder_handle='^ *[0-9A-F]+: .*6F0E3D7A-2B91-4C55-9D3E-8A47C21B5F06'
options=('Zelmo performance recorder' 'Zelmo performance measurement')

# The report's table: the header and a row for each region of each sample, given as
# MODULE:OUTER (its module and its outer region; the sample client's unless given), the first
# sample's outer region in the first row.
expect_report_in_boot() {
  local boot=$1 token sample module outer regions first
  shift
  [ $# -gt 0 ] || set -- ZelmoSampleClient:SampleWork
  regions=$(($# * 4))
  expect_in_boot "$boot" "^Boot timeline: $regions regions, counter at [0-9.]+ MHz \\(measured against Stall\\(50 ms\\)\\)\$" \
    "the report printed no table of $regions regions"
  for sample in "$@"; do
    module=${sample%%:*} outer=${sample#*:}
    for token in "$outer" Stage5ms Stage10ms Stage20ms; do
      expect_in_boot "$boot" "^ +[0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{3} +$module +$token " "the report lists no $token of $module"
    done
  done
  in_boot "$boot" || return 0
  first=$(grep -A 2 -E '^Boot timeline: ' <<<"$boot_text" | tail -n 1 || true)
  grep -q -E "^ +[0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{3} +${1%%:*} +${1#*:} " <<<"$first" ||
    fail "boot $boot: the table does not start with ${1#*:} of ${1%%:*}: $(shown "$first")"
}
check_report_in_shell() { expect_report_in_boot 1; }

check_added_in_boot_1() {
  expect_in_boot 1 '^bcfg: Add Driver0000 as 0$' "bcfg did not add the recorder as Driver0000"
  expect_in_boot 1 '^bcfg: Add Driver0001 as 1$' "bcfg did not add the driver as Driver0001"
}

# Nothing in boot 2's startup.nsh loads an image: what answers there, the boot manager loaded.
check_installed_in_boot_2() {
  local option
  refuse_in_boot 2 "^Image '.*' loaded at" "an image was loaded by hand"
  expect_in_boot 2 "$recorder_handle" "dh -p lists no handle with the recorder's protocol"
  expect_in_boot 2 "$measurement_handle" "dh -p lists no handle with the measurement protocol"
  for option in "${options[@]}"; do
    expect_in_boot 2 "^  Desc    - $option\$" "bcfg driver dump does not list \"$option\""
  done
  expect_in_boot 2 '^SampleClient: PERFORMANCE_MEASUREMENT_PROTOCOL version 0x01000000$' \
    "the sample client did not find the protocol"
  expect_report_in_boot 2
}

check_removed_in_boot_3() {
  local option
  [ "$boots" -eq 3 ] || fail "$boots boots instead of 3"
  expect_in_boot 2 '^No options found\.$' "bcfg driver rm left an option"
  refuse_in_boot 3 "$recorder_handle" "the recorder's protocol is installed after bcfg driver rm"
  refuse_in_boot 3 "$measurement_handle" "the measurement protocol is installed after bcfg driver rm"
  for option in "${options[@]}"; do
    refuse_in_boot 3 "^  Desc    - $option\$" "\"$option\" is still a driver option"
  done
}

check_assertion_on_console_in_shell() {
  local expected
  expected=$(assert_line; printf x); expected=${expected%x}
  case "$text" in *"$expected"*) ;; *) fail "no CR LF-terminated assertion line $(shown "$expected")" ;; esac
}

# The dump's last line names the image the breakpoint is in, "!!!! Find image based on IP(...)
# <PDB name> (ImageBase=..., EntryPoint=...) !!!!": a debugger takes the PDB's name and the load
# address from it, so both must be those of the second copy of the driver. Sets dump_ip, dump_pdb,
# dump_base and dump_entry; fails when the line is missing or incomplete.
read_dump() {
  local find pattern='^!!!! Find image based on IP\(0x([0-9A-F]+)\) (.*) \(ImageBase=([0-9A-F]+), EntryPoint=([0-9A-F]+)\) !!!!$'
  find=$(grep '^!!!! Find image based on IP' "$work/console.txt" | head -1 || true)
  [[ "$find" =~ $pattern ]] || { fail "no complete 'Find image based on IP' line: $(shown "$find")"; return 1; }
  dump_ip=$((16#${BASH_REMATCH[1]})) dump_pdb=${BASH_REMATCH[2]% }
  dump_base=$((16#${BASH_REMATCH[3]})) dump_entry=$((16#${BASH_REMATCH[4]}))
}

check_dump_names_image() {
  local console=$work/console.txt driver= entry loaded first pe
  for entry in "${volume[@]}"; do
    [ "${entry##*=}" != ZelmoPerformanceMeasurementDxe.efi ] || driver=${entry%=*}
  done
  [ -n "$driver" ] || { fail "no ZelmoPerformanceMeasurementDxe.efi at the volume's root"; return; }
  loaded="^Image 'FS0:\\\\ZelmoPerformanceMeasurementDxe.efi' loaded at ([0-9A-F]+) - Success$"
  [ "$(grep -c -E "$loaded" "$console")" -eq 1 ] || fail "not exactly one successful load of the driver"
  first=$(sed -n -E "s/$loaded/\1/p" "$console" | head -1)
  grep -q '^!!!! X64 Exception Type - 03(#BP - Breakpoint)  CPU Apic ID - [0-9A-F]* !!!!$' "$console" ||
    fail "no breakpoint exception in the dump"
  read_dump || return
  pe=$(pe_field "$driver" 0x3C)
  [ $((dump_entry - dump_base)) -eq "$(pe_field "$driver" $((pe + 0x28)))" ] ||
    fail "the dump's entry point is not the driver's (offset $((dump_entry - dump_base)) from the base)"
  [ "$dump_ip" -ge "$dump_base" ] && [ "$dump_ip" -lt $((dump_base + $(pe_field "$driver" $((pe + 0x50))))) ] ||
    fail "the breakpoint's address lies outside the driver's image"
  [ -z "$first" ] || [ "$dump_base" -ne $((16#$first)) ] || fail "the dump names the first copy, not the second"
}

# The PDB is named by its file name alone, which a debugger looks up beside the image.
check_dump_names_pdb() {
  read_dump || return
  [ "$dump_pdb" = ZelmoPerformanceMeasurementDxe.pdb ] ||
    fail "the dump names $(shown "$dump_pdb") instead of ZelmoPerformanceMeasurementDxe.pdb"
}
# A little-endian 32-bit field of an image file at a byte offset.
pe_field() { od -An -tu4 -j "$(($2))" -N4 "$1" | tr -d ' '; }

# What the sample client itself prints: the version it read through the protocol.
check_client_version() {
  case "$text" in
    *$'SampleClient: PERFORMANCE_MEASUREMENT_PROTOCOL version 0x01000000\r\n'*) ;;
    *) fail "the sample client did not print version 0x01000000" ;;
  esac
}

# The report's table on the console, between the bench's markers, in plain lines.
check_report_table() {
  local got
  got=$(between report-begin report-end)
  case "$got" in *'Boot timeline: 4 regions, counter at '*' MHz (measured against Stall(50 ms))'*) ;;
    *) fail "no table header between the report markers: $(shown "$got")" ;; esac
  case "$got" in *$'\e'*) fail "the report's console output holds a terminal escape" ;; esac
  # The bench runs seconds after reset, and OVMF's counter starts at 0 there.
  grep -q -E $'^First record at [0-9]+\\.[0-9]{3} ms since reset\r?$' <<<"$got" ||
    fail "the report did not show the time since reset: $(shown "$got")"
}

# The report read through the basic protocol from a recorder that is not ours: its table, in plain
# lines, lists the client's regions as ended, the stages indented one level (two more spaces)
# under the outer region, and says what it cannot count.
check_report_through_basic() {
  local got token indent line
  got=$(between report-begin report-end | tr -d '\r')
  grep -q -x -F 'ZelmoReport: 4 records through the basic performance protocol' <<<"$got" ||
    fail "the report did not say it read 4 records through the basic protocol: $(shown "$got")"
  grep -q -x -E 'Boot timeline: 4 regions, counter at [0-9]+\.[0-9]{3} MHz \(measured against Stall\(50 ms\)\)' \
    <<<"$got" || fail "no table header of 4 regions"
  for token in SampleWork Stage5ms Stage10ms Stage20ms; do
    indent='  '
    [ "$token" = SampleWork ] || indent='    '
    grep -q -x -E " *[0-9]+\.[0-9]{3} +[0-9]+\.[0-9]{3}${indent}ZelmoSampleClient +$token +0x[0-9A-F]{16}( +[0-9]+\.[0-9]{3})?" <<<"$got" ||
      fail "the table lists no ended $token at depth $(( ${#indent} / 2 - 1 ))"
  done
  for line in 'Regions never ended: 0' 'Ends before their start: 0' \
    'Unmatched ends: not counted by this recorder' 'Dropped marks: not counted by this recorder'; do
    grep -q -x -F "$line" <<<"$got" || fail "the report did not print \"$line\""
  done
}

# The report's files: marks.csv with each sample's regions (MODULE:OUTER, as for
# expect_report_in_boot), its stages at depth 1 under its outer region, all ended (timed: each
# stage within 25 % of its Stall length, since emulated time is noisy), the first sample's outer
# region in the first row, and nothing left of an older and longer file it replaced; timeline.svg
# well-formed, with that region's bar first.
expect_report_files() {
  local timed=$1 header problem xml_problems checked samples first
  shift
  [ $# -gt 0 ] || set -- ZelmoSampleClient:SampleWork
  samples="$*"
  if [ ! -f "$work/marks.csv" ] || [ ! -f "$work/timeline.svg" ]; then
    fail "the report left no marks.csv or no timeline.svg on its volume"
    return
  fi
  header=$(head -n 1 "$work/marks.csv" | tr -d '\r')
  [ "$header" = start_us,duration_us,depth,module,token,handle,kind ] || fail "marks.csv header is $(shown "$header")"
  # The check prints its problems, then "checked N rows" as its last line: a check that failed or
  # stopped early leaves no such line and fails too.
  checked=$(tr -d '\r' <"$work/marks.csv" | awk -F, -v timed="$timed" -v samples="$samples" '
    NR == 1 { next }
    # The recorder'"'"'s own records of the boot (images, starts, connects) follow the marks.
    $7 != "mark" { next }
    !marks++ { first = $4 ":" $5 }
    { rows++; key = $4 SUBSEP $5; depth[key] = $3; duration[key] = $2 }
    END {
      count = split(samples, sample, " ")
      if (rows != 4 * count) print rows " rows instead of " 4 * count
      if (first != sample[1]) print "the first row is " first ", not " sample[1]
      for (s = 1; s <= count; s++) {
        split(sample[s], part, ":"); module = part[1]; outer = module SUBSEP part[2]
        if (depth[outer] != "0" || duration[outer] == "") print part[2] " of " module " not an ended region at depth 0"
        split("Stage5ms:5000 Stage10ms:10000 Stage20ms:20000", stages, " ")
        for (i in stages) {
          split(stages[i], pair, ":"); name = pair[1]; want = pair[2]; key = module SUBSEP name
          if (!(key in depth)) { print name " of " module " missing"; continue }
          if (depth[key] != "1") print name " of " module " at depth " depth[key] ", not 1"
          d = duration[key] + 0
          if (duration[key] == "") print name " of " module " never ended"
          else if (timed && (d < want * 0.75 || d > want * 1.25))
            print name " of " module " took " duration[key] " us, not within 25 % of " want
        }
      }
      print "checked " rows + 0 " rows"
    }') || fail "marks.csv: the check itself failed (status $?)"
  if [[ "$checked" =~ (^|$'\n')(checked [0-9]+ rows)$ ]]; then
    echo "marks.csv: ${BASH_REMATCH[2]}"
  else
    fail "marks.csv: the check did not finish: $(shown "$checked")"
  fi
  while IFS= read -r problem; do
    [ -z "$problem" ] || [[ "$problem" =~ ^checked\ [0-9]+\ rows$ ]] || fail "marks.csv: $problem"
  done <<<"$checked"
  "$(dirname "$0")/install-packages.sh" libxml2-utils
  xml_problems=$(xmllint --noout "$work/timeline.svg" 2>&1) ||
    fail "timeline.svg is not well-formed: $(shown "$xml_problems")"
  first=$(grep -o -m 1 '<title>[^<]*</title>' "$work/timeline.svg" || true)
  case "$first" in "<title>${1#*:} (${1%%:*}) "*) ;; *) fail "timeline.svg's first bar is $(shown "$first")" ;; esac
}
check_report_files() { expect_report_files 1; }
check_report_files_untimed() { expect_report_files 0; }

# boot.json: JSON to a real parser, every track nesting exactly by the report's own track checker,
# and the 4 regions of each sample (SAMPLES, default 1) as mark events on one track of their own
# (the recorder's records of the boot have tracks of their own).
expect_report_trace() {
  local parsed checked marks wanted="$((4 * ${1:-1})) marks on 1 track"
  [ -f "$work/boot.json" ] || { fail "the report left no boot.json on its volume"; return; }
  "$(dirname "$0")/install-packages.sh" python3
  parsed=$(python3 -m json.tool "$work/boot.json" 2>&1 >/dev/null) || { fail "boot.json is no JSON: $(shown "$parsed")"; return; }
  checked=$(python3 "$source/Tests/Report/check-trace-tracks.py" "$work/boot.json" 2>&1) ||
    { fail "boot.json: $(shown "$checked")"; return; }
  case "$checked" in *" each nesting exactly") ;; *) fail "boot.json: the checker said $(shown "$checked")" ;; esac
  marks=$(python3 -c '
import json, sys
events = [e for e in json.load(open(sys.argv[1]))["traceEvents"] if e.get("ph") == "X" and e["args"].get("kind") == "mark"]
print(len(events), "marks on", len({e["tid"] for e in events}), "track")' "$work/boot.json" 2>&1) ||
    { fail "boot.json: the marks could not be counted: $(shown "$marks")"; return; }
  [ "$marks" = "$wanted" ] || fail "boot.json holds $marks, not $wanted"
}
check_report_trace() { expect_report_trace 1; }
check_demo_report_trace() { expect_report_trace 2; }

# What zelmo-boot read printed in the initramfs, under its prefix (CRs of the CSV's line ends gone).
linux_lines() { grep -a "^$1: " "$work/console.txt" | cut -c$((${#1} + 3))- | tr -d '\r'; }
# Linux names a second table of a signature FPDT2 and so on: exactly one FPDT, whoever made it.
expect_one_fpdt() {
  local tables
  tables=$(linux_lines ZELMO-LINUX | sed -n 's/^tables //p' | tr ' ' '\n' | grep -c '^FPDT' || true)
  [ "$tables" = 1 ] || fail "Linux lists $tables FPDTs among its ACPI tables, not one"
}
linux_read_status() { linux_lines ZELMO-LINUX | sed -n 's/^read status //p' | head -1; }

# The basic record: every time known and in the order of the boot, and ExitBootServices after
# the kernel's start.
check_linux_basic_record() {
  expect_one_fpdt
  [ "$(linux_read_status)" = 0 ] || { fail "zelmo-boot read exited with '$(linux_read_status)': $(linux_lines ZELMO-READ-ERR)"; return; }
  local times
  times=$(linux_lines ZELMO-READ | awk '
    $1 == "ResetEnd" || $1 ~ /^OsLoader/ || $1 ~ /^ExitBootServices/ { printf "%s ", $2 }')
  read -r reset load start entry exit <<<"$times"
  [ -n "$exit" ] || { fail "the basic record's five times are not all in read's output: '$times'"; return; }
  [ "$reset" -gt 0 ] && [ "$load" -gt 0 ] || fail "ResetEnd ($reset) or OsLoaderLoadImageStart ($load) not known"
  [ "$reset" -le "$load" ] && [ "$load" -le "$start" ] && [ "$start" -lt "$entry" ] && [ "$entry" -le "$exit" ] ||
    fail "the basic record's times are out of order: $times"
}

# Every region of the report's marks.csv (the firmware's report) among read's, with its module,
# token and depth, and its start and duration the same once the counter frequencies are allowed
# for: the report measures its own against Stall(50 ms), the recorder its own at its start, and
# each gives whole microseconds of the same ticks, hence the 2 us of rounding. Both frequencies
# are printed cut to whole kHz, so each is taken half a kHz up and is known to half a kHz: that is
# a few microseconds more at seconds into the boot, which the check allows for row by row.
# The kernel found the HPET as QEMU's reset leaves it (three comparators, its interrupts where
# Linux routes them), and no interrupt it had no handler for: the sampler stopped its source and
# put it back before the hand-over.
check_linux_timers_handed_over() {
  local lines
  lines=$(linux_lines ZELMO-TIMERS)
  grep -q -E 'hpet0: at MMIO 0xfed00000' <<<"$lines" || fail "the kernel did not find the HPET at 0xfed00000: $(shown "$lines")"
  grep -q -E 'hpet0: 3 comparators, 64-bit 100\.000000 MHz counter' <<<"$lines" ||
    fail "the kernel did not find the HPET's three comparators and its counter: $(shown "$lines")"
  ! grep -q -i -E 'spurious|unexpected irq|no irq handler|nobody cared' <<<"$lines" ||
    fail "the kernel saw an interrupt it did not expect: $(shown "$lines")"
}

# The sampled counts went through the FBPT: read prints the report's section of them, with
# samples, and names the DXE core among the images.
check_linux_sampled_table() {
  local lines
  lines=$(linux_lines ZELMO-READ)
  grep -q -E '^Where the time went, sampled: [1-9][0-9]* samples, ' <<<"$lines" ||
    fail "zelmo-boot read printed no sampled section with samples: $(shown "$(grep -i sampled <<<"$lines" | head -2)")"
  grep -q -E '^  DxeCore +[1-9][0-9]* ' <<<"$lines" || fail "zelmo-boot read's sampled section names no DXE core"
}

check_linux_same_regions() {
  [ "$(linux_read_status)" = 0 ] || { fail "zelmo-boot read exited with '$(linux_read_status)'"; return; }
  local firmware linux
  firmware=$(grep -a -o -E 'counter at [0-9.]+ MHz \(measured against Stall\(50 ms\)\)' "$work/console.txt" |
    head -1 | awk '{ print $3 }')
  linux=$(linux_lines ZELMO-READ | grep -o -E 'counter at [0-9.]+ MHz' | head -1 | awk '{ print $3 }')
  [ -n "$firmware" ] && [ -n "$linux" ] || { fail "no counter frequency from the report ('$firmware') or read ('$linux')"; return; }
  linux_lines ZELMO-CSV >"$work/linux-marks.csv"
  local verdict
  verdict=$(tr -d '\r' <"$work/marks.csv" | awk -F, -v firmware="$firmware" -v linux="$linux" '
    # Marks only, each from its file'"'"'s first mark: the report counts from its first record of any
    # kind, read from the first of the records it was handed.
    FNR == 1 || $7 != "mark" { next }
    NR == FNR { if (rows++ == 0) base = $1; key[rows] = $3 "," $4 "," $5; start[rows] = $1 - base; length_[rows] = $2; next }
    !linux_rows++ { linux_base = $1 }
    { k = $3 "," $4 "," $5; for (i = 1; i <= rows; i++) if (!taken[i] && key[i] == k) { taken[i] = 1; ls[i] = $1 - linux_base; ld[i] = $2; break } }
    END {
      if (rows == 0) { print "the report wrote no regions"; exit }
      ratio = (linux + 0.0005) / (firmware + 0.0005); spread = 0.0005 / (linux + 0.0005) + 0.0005 / (firmware + 0.0005)
      for (i = 1; i <= rows; i++) {
        if (!taken[i]) { print "the report'"'"'s region " key[i] " is not in read'"'"'s"; exit }
        s = ls[i] * ratio; d = ld[i] * ratio
        if (s - start[i] > 2 + s * spread || start[i] - s > 2 + s * spread || (length_[i] == "") != (ld[i] == "") ||
            d - length_[i] > 2 + d * spread || length_[i] - d > 2 + d * spread) {
          print "region " key[i] ": the report says " start[i] "+" length_[i] " us, read " ls[i] "+" ld[i] " us"; exit
        }
      }
      print "ok " rows
    }' - "$work/linux-marks.csv")
  case "$verdict" in ok*) ;; *) fail "$verdict" ;; esac
}

# The firmware's own FPDT reaches Linux as it was made, and read finds nothing of ours in it.
check_linux_own_fpdt_untouched() {
  expect_one_fpdt
  [ "$(linux_read_status)" = 1 ] || fail "zelmo-boot read exited with '$(linux_read_status)', not 1"
  linux_lines ZELMO-READ-ERR | grep -q 'the FBPT holds none of our records' ||
    fail "read did not say the table holds none of our records: $(linux_lines ZELMO-READ-ERR)"
  local times
  times=$(linux_lines ZELMO-READ | awk '$1 == "ResetEnd" || $1 ~ /^OsLoader/ || $1 ~ /^ExitBootServices/ { printf "%s ", $2 }')
  [ "$times" = "1111 2222 3333 4444 5555 " ] || fail "the firmware's own basic record changed: '$times'"
  [ "$(grep -a -c 'ZelmoOwnFpdt: installed an FPDT of its own' "$work/console.txt")" = 1 ] ||
    fail "the bench's own FPDT was not installed before the recorder"
}

# What the bench wrote over the longer kept.csv, whose Delete it kept: its two rows and nothing of
# the old file.
check_report_delete_warning() {
  [ -f "$work/kept.csv" ] || { fail "no kept.csv on the volume"; return; }
  printf 'start_us,duration_us,depth,module,token,handle,kind\r\n0,10,0,BenchModule,O,0x0000000000000000,mark\r\n2,5,1,BenchModule,I,0x0000000000000000,mark\r\n' \
    >"$work/kept.expected.csv"
  cmp -s "$work/kept.csv" "$work/kept.expected.csv" ||
    fail "kept.csv holds $(shown "$(cat -v "$work/kept.csv")") instead of the two new rows alone"

}

# The recorder's own records in boot 2 of the driver-option session, as the report lists them
# after its table: these entries in this order (others between them), at least 10 connects, and
# the count the list's header gives. The awk prints its verdict and a closing line, both required.
check_boot_records_in_boot_2() {
  local verdict line
  verdict=$(shell_boot 2 | tr -d '\r' | awk '
    BEGIN {
      n = split("LoadImage ZelmoPerformanceMeasurementDxe|StartImage ZelmoPerformanceMeasurementDxe|" \
                "LoadImage Shell|StartImage Shell (open)|LoadImage ZelmoSampleClient|StartImage ZelmoSampleClient|" \
                "LoadImage ZelmoReport|StartImage ZelmoReport (open)", want, "|")
      next_want = 1
    }
    /^Boot records: [0-9]+ / { header = $3; listing = 1; next }
    listing && /^  start ms / { next }
    listing && /^ +[0-9]+\.[0-9]+ +([0-9]+\.[0-9]+|-)  / {
      line = $0; sub(/^ +[0-9]+\.[0-9]+ +([0-9]+\.[0-9]+|-)  /, "", line); listed++
      if (line ~ /^ConnectController /) connects++
      if (next_want <= n && line == want[next_want]) next_want++
      next
    }
    listing { listing = 0 }
    END {
      if (header == "") print "no list of boot records"
      else if (listed != header) print "the list has " listed " entries, its header says " header
      if (next_want <= n) print "no \"" want[next_want] "\" where expected"
      if (connects < 10) print connects + 0 " connects, not at least 10"
      print "checked " listed + 0 " boot records"
    }') || { fail "boot 2: the check of the boot records did not run"; return; }
  grep -q -E '^checked [0-9]+ boot records$' <<<"$verdict" || fail "boot 2: the check of the boot records ended early"
  while IFS= read -r line; do
    case "$line" in checked*) ;; *) fail "boot 2: $line" ;; esac
  done <<<"$verdict"
}

# The firmware image with the recorder first: its image records against the image's own DXE
# volume, as zelmo-fwimage (built beside the image, in HostTools/) reads it, and against the
# loaded images the shell's `dh -v` lists in handle order. Every DRIVER file of the volume that
# `dh` lists after the recorder (a priori drivers aside) is in the records once, by its
# user-interface name cut at 31 characters, in that order; a volume driver in the records that
# `dh` does not list (one that was loaded and unloaded again) may stand between them, once. The
# shell's start is there, open, and the boot manager's connects. The awk's closing line is required.
check_boot_records_of_the_volume() {
  local tool volume verdict line
  tool=$(dirname "$firmware")/../HostTools/zelmo-fwimage
  [ -x "$tool" ] || { fail "no zelmo-fwimage at $tool"; return; }
  "$(dirname "$0")/install-packages.sh" jq
  # name<TAB>GUID for each DRIVER file of the DXE core's volume, then apriori<TAB>NAME lines.
  volume=$("$tool" list "$firmware" --json | jq -r '
    .volumes[] | select(any(.files[]; .type == "DXE_CORE")) |
    ((.files[] | select(.type == "DRIVER") | "driver\t\(.guid)\t\(.name // "")"), (.apriori[] | "apriori\t\(.)"))') ||
    { fail "zelmo-fwimage could not list $firmware"; return; }
  [ -n "$volume" ] || { fail "zelmo-fwimage found no DXE volume in $firmware"; return; }
  verdict=$(awk -F '\t' -v volume="$volume" '
    BEGIN {
      n = split(volume, rows, "\n")
      for (i = 1; i <= n; i++) {
        split(rows[i], field, "\t")
        if (field[1] == "driver") { name[field[2]] = substr(field[3], 1, 31); driver[substr(field[3], 1, 31)] = 1 }
        else if (field[1] == "apriori") apriori[substr(field[2], 1, 31)] = 1
      }
    }
    { sub(/\r$/, "") }
    /FilePath\.+: FvFile\(/ {
      guid = $0; sub(/.*FvFile\(/, "", guid); sub(/\).*/, "", guid)
      if (!(guid in name)) next
      if (name[guid] == "ZelmoPerformanceRecorderDxe") { after = 1; next }
      if (after && !(name[guid] in apriori)) { expected[++wanted] = name[guid]; listed[name[guid]] = 1 }
      next
    }
    # The sections of the recorder records in the report: a row names its image before its handle.
    /^Images loaded: [0-9]+, in load order$/ { section = "image"; next }
    /^Starts through gBS->StartImage: [0-9]+$/ { section = "start"; next }
    /^Connects through gBS->ConnectController: [0-9]+$/ { section = "connect"; next }
    section != "" && /^  start ms/ { next }
    section != "" && /^ +[0-9]+\.[0-9][0-9][0-9] / {
      count = split($0, word, " "); row = ""
      for (i = 2; i <= count; i++) if (word[i] ~ /^0x[0-9A-F]+$/) { row = word[i - 1]; break }
      if (section == "connect") connects++
      if (section == "start" && row == "Shell" && $0 ~ / not ended /) shell = 1
      if (section == "image" && (row in driver)) loaded[++got] = row
      next
    }
    section != "" { section = "" }
    END {
      if (wanted == 0) print "dh listed no volume driver after the recorder"
      for (i = 1; i <= got; i++) {
        if (seen[loaded[i]]++) print loaded[i] " recorded twice"
        if (loaded[i] in listed) order[++kept] = loaded[i]
        else extra = extra " " loaded[i]
      }
      for (i = 1; i <= wanted; i++)
        if (order[i] != expected[i]) { print "record " i " of the loaded drivers is " order[i] ", dh lists " expected[i]; break }
      if (kept != wanted) print kept + 0 " of the " wanted " drivers dh lists are recorded"
      if (!shell) print "no open StartImage of the shell"
      if (connects < 10) print connects + 0 " connects, not at least 10"
      if (extra != "") print "info: recorded and no longer loaded:" extra
      print "checked " wanted + 0 " drivers"
    }' "$work/console.txt") || { fail "the check of the image records did not run"; return; }
  grep -q -E '^checked [0-9]+ drivers$' <<<"$verdict" || fail "the check of the image records ended early"
  while IFS= read -r line; do
    case "$line" in checked* | info:*) echo "  $line" ;; *) fail "$line" ;; esac
  done <<<"$verdict"
}

# A firmware image with the drivers in its volume (FIRMWARE): the DXE dispatcher installed the
# protocols, since nothing in the session loads an image.
check_dispatched_before_shell() {
  refuse_in_boot 1 "^Image '.*' loaded at" "an image was loaded by hand"
  expect_in_boot 1 "$recorder_handle" "dh -p lists no handle with the recorder's protocol"
  expect_in_boot 1 "$measurement_handle" "dh -p lists no handle with the measurement protocol"
}
# The regions the sample DXE driver marked during DXE, in the report's table and files.
check_dxe_report_in_shell() { expect_report_in_boot 1 ZelmoSampleDxe:SampleDxeWork; }
check_dxe_report_files() { expect_report_files 1 ZelmoSampleDxe:SampleDxeWork; }
# The demo on the rebuilt image: the sample DXE driver's regions first, then the sample client's,
# which ran in the shell.
check_demo_report_in_shell() { expect_report_in_boot 1 ZelmoSampleDxe:SampleDxeWork ZelmoSampleClient:SampleWork; }
check_demo_report_files() { expect_report_files 1 ZelmoSampleDxe:SampleDxeWork ZelmoSampleClient:SampleWork; }

check_no_recorder_in_shell() {
  [ "$boots" -eq 1 ] || fail "$boots shell banners instead of 1"
  refuse_in_boot 1 "^Image '.*' loaded at" "an image was loaded by hand"
  expect_in_boot 1 "$measurement_handle" "dh -p lists no handle with the measurement protocol"
  refuse_in_boot 1 "$recorder_handle" "dh -p lists a handle with the recorder's protocol"
  expect_in_boot 1 '^ZelmoReport: no performance protocol in this firmware;$' \
    "the report did not say that the firmware has no performance protocol"
}

# The session on the rebuilt image (WORK) and on Debian's (WORK/compare) show the same console
# once the lines that name our protocols or images are out, and only the rebuilt image has them.
without_our_lines() {
  grep -v -E -e 'C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B|6F0E3D7A-2B91-4C55-9D3E-8A47C21B5F06|Zelmo' "$1" || true
}
check_same_boot_but_ours() {
  local ours theirs first
  [ -f "$work/compare/console.txt" ] || { fail "no console of the session on the compared image"; return; }
  ours=$(without_our_lines "$work/console.txt")
  theirs=$(without_our_lines "$work/compare/console.txt")
  grep -q 'UEFI Interactive Shell v' <<<"$theirs" || fail "the compared image's session reached no shell"
  if [ "$ours" != "$theirs" ]; then
    first=$(diff <(printf '%s\n' "$theirs") <(printf '%s\n' "$ours") | head -n 6 || true)
    fail "the consoles differ beyond our lines: $(shown "$first")"
  fi
  grep -q -E -e "$measurement_handle" "$work/console.txt" || fail "the rebuilt image's session lists no measurement protocol"
  grep -q -E -e "$recorder_handle" "$work/console.txt" || fail "the rebuilt image's session lists no recorder protocol"
  ! grep -q -E -e "$measurement_handle|$recorder_handle" "$work/compare/console.txt" ||
    fail "Debian's image has one of our protocols"
}

# The probe image's three probes, each once (three different files), each with every
# architectural protocol named, and more images loaded at each than at the one before: they ran
# in the volume's order.
check_probe_lines() {
  local lines files images previous=0 line index=0
  lines=$(grep -a -E '^ZELMO-PROBE: ' <<<"$text" | tr -d '\r' || true)
  [ "$(grep -c . <<<"$lines")" -eq 3 ] || { fail "$(grep -c . <<<"$lines") probe lines instead of 3: $(shown "$lines")"; return; }
  files=$(awk '{ print $3 }' <<<"$lines" | sort -u | wc -l)
  [ "$files" -eq 3 ] || fail "the probe lines name $files files instead of 3"
  while IFS= read -r line; do
    index=$((index + 1))
    [[ "$line" =~ ^ZELMO-PROBE:\ file\ [0-9A-F]{8}\ images\ ([0-9]+)\ counter\ [0-9]+\ arch(\ [A-Za-z]+[+-]){11}$ ]] ||
      { fail "probe line $index is $(shown "$line")"; continue; }
    images=${BASH_REMATCH[1]}
    [ "$images" -gt "$previous" ] || fail "probe $index saw $images images, no more than the one before it"
    previous=$images
  done <<<"$lines"
}

# The sampled spin: the offsets the bench printed ("ZELMO-BENCH: sample 0xOFFSET COUNT
# MICROSECONDS", the hottest first, each sample for the whole periods since the one before it)
# that fall in the function's range in the image's lld-link map give 50 ms within 10 %.
expect_spin_in_function() {
  local map=$1 function=$2 base rows start='' end='' rva name line offset count=0 microseconds=0
  [ -f "$map" ] || { fail "no map $map"; return; }
  base=$(awk '/Preferred load address is/ { print $NF; exit }' "$map")
  # "0001:<offset> <name> <address> <object>": the code section's symbols, their addresses in hex
  # (the section table's line for .text has its length there instead).
  rows=$(awk '$1 ~ /^0001:/ && $3 ~ /^[0-9a-fA-F]+$/ { print $3, $2 }' "$map")
  [ -n "$base" ] && [ -n "$rows" ] || { fail "$map has no load address or no code symbols"; return; }
  while read -r rva name; do
    [ "$name" != "$function" ] || start=$((16#$rva - 16#$base))
  done <<<"$rows"
  [ -n "$start" ] || { fail "$function is not in $map"; return; }
  while read -r rva name; do
    rva=$((16#$rva - 16#$base))
    if [ "$rva" -gt "$start" ] && { [ -z "$end" ] || [ "$rva" -lt "$end" ]; }; then end=$rva; fi
  done <<<"$rows"
  [ -n "$end" ] || end=$((start + 0x1000))
  while read -r line; do
    [[ "$line" =~ ^ZELMO-BENCH:\ sample\ 0x([0-9A-F]+)\ ([0-9]+)\ ([0-9]+)$ ]] || continue
    offset=$((16#${BASH_REMATCH[1]}))
    if [ "$offset" -ge "$start" ] && [ "$offset" -lt "$end" ]; then
      count=$((count + BASH_REMATCH[2]))
      microseconds=$((microseconds + BASH_REMATCH[3]))
    fi
  done <<<"$(tr -d '\r' <<<"$text")"
  printf 'spin: %d samples in %s (0x%X to 0x%X), %d us\n' "$count" "$function" "$start" "$end" "$microseconds"
  [ "$microseconds" -ge 45000 ] && [ "$microseconds" -le 55000 ] ||
    fail "the samples in $function give $microseconds us instead of 50 ms within 10 %"
}
check_sampler_spin_in_sample_dxe() {
  expect_spin_in_function "$(dirname "$firmware")/../Feature/ZelmoSampleDxe/ZelmoSampleDxe.map" SampleDxeSpin
}
check_sampler_spin_in_bench() { expect_spin_in_function "${bench%.efi}.map" BenchSpin; }

# The report's sampled files on the firmware image. The boot is what ran before the shell's
# session: the samples of its phases (the shell's start and the report's within it) are left out.
# The five images with the most samples hold AtaAtapiPassThruDxe and Ps2KeyboardDxe, the DXE core
# is named, and the console's section and flame.svg are there.
check_sampled_report_top_five() {
  local folded=$work/samples.folded top
  [ -s "$folded" ] || { fail "the report left no samples.folded, or an empty one"; return; }
  grep -a -q '^Where the time went, sampled: [1-9][0-9]* samples' <<<"$text" ||
    fail "the report's table has no section where the time went, sampled"
  xmllint --noout "$work/flame.svg" 2>/dev/null || fail "flame.svg is missing or not well-formed"
  top=$(awk '
    { count = $NF; sub(/ [0-9]+$/, ""); split($0, frame, ";") }
    frame[1] == "start Shell" || frame[1] == "start ZelmoReport" { next }
    { samples[frame[2]] += count; total += count }
    END { for (image in samples) printf "%d %s\n", samples[image], image; printf "%d all\n", total }
  ' "$folded" | sort -k1,1nr -k2)
  printf 'sampled, before the shell:\n%s\n' "$(head -n 16 <<<"$top")"
  local five
  five=$(grep -v ' all$' <<<"$top" | head -n 5 | awk '{ print $2 }')
  for image in AtaAtapiPassThruDxe Ps2KeyboardDxe; do
    grep -q -x "$image" <<<"$five" || fail "$image is not among the five images with the most samples: $(shown "$five")"
  done
  grep -q ' DxeCore$' <<<"$top" || fail "the DXE core is not named among the sampled images"
}

# Under Secure Boot: the boot manager refused the boot program on the disk, and nothing of ours
# printed a line.
check_boot_program_refused() {
  grep -a -q -E '^BdsDxe: failed to load Boot[0-9A-F]{4} "UEFI QEMU HARDDISK [^"]*" from .*: Access Denied'$'\r''?$' <<<"$text" ||
    fail "the boot manager did not refuse the boot program on the disk with Access Denied"
}
check_nothing_of_ours_ran() {
  ! grep -a -q 'ZELMO-BENCH:' <<<"$text" || fail "the bench ran: $(shown "$(grep -a 'ZELMO-BENCH:' <<<"$text" | head -3)")"
}

# The recorder's own records in boot 2 of the driver-option session, as the report's sections
# list them: these images in load order and these starts in order (others between them), at least
# 10 connects, and in each section the count its header gives. The awk prints its verdict and a
# closing line, both required.
check_boot_records_in_boot_2() {
  local verdict line
  verdict=$(shell_boot 2 | tr -d '\r' | awk '
    function expect(list, count, wanted, what,    n, i, next_want) {
      n = split(wanted, want, "|"); next_want = 1
      for (i = 1; i <= count && next_want <= n; i++) if (list[i] == want[next_want]) next_want++
      if (next_want <= n) print "no " what " \"" want[next_want] "\" where expected"
    }
    /^Images loaded: [0-9]+, in load order$/ { section = "image"; header[section] = $3 + 0; next }
    /^Starts through gBS->StartImage: [0-9]+$/ { section = "start"; header[section] = $NF + 0; next }
    /^Connects through gBS->ConnectController: [0-9]+$/ { section = "connect"; header[section] = $NF + 0; next }
    section != "" && /^  start ms/ { next }
    section != "" && /^ +[0-9]+\.[0-9][0-9][0-9] / {
      name = ""
      for (i = 2; i <= NF; i++) if ($i ~ /^0x[0-9A-F]+$/) { name = $(i - 1); break }
      listed[section]++; total++
      if (section == "image") images[++image_count] = name
      if (section == "start") starts[++start_count] = name ($0 ~ / not ended / ? " (open)" : "")
      next
    }
    { section = "" }
    END {
      if (!("image" in header)) print "no section of the images loaded"
      if (!("start" in header)) print "no section of the starts"
      for (kind in header) if (listed[kind] + 0 != header[kind]) print "the " kind " section lists " listed[kind] + 0 ", its header says " header[kind]
      expect(images, image_count, "ZelmoPerformanceMeasurementDxe|Shell|ZelmoSampleClient|ZelmoReport", "image")
      expect(starts, start_count, "ZelmoPerformanceMeasurementDxe|Shell (open)|ZelmoSampleClient|ZelmoReport (open)", "start")
      if (listed["connect"] < 10) print listed["connect"] + 0 " connects, not at least 10"
      print "checked " total + 0 " boot records"
    }') || { fail "boot 2: the check of the boot records did not run"; return; }
  grep -q -E '^checked [0-9]+ boot records$' <<<"$verdict" || fail "boot 2: the check of the boot records ended early"
  while IFS= read -r line; do
    case "$line" in checked*) ;; *) fail "boot 2: $line" ;; esac
  done <<<"$verdict"

}

# The bench application's report: one PASS or FAIL line per check, then the end line with the
# counts, which must agree with the lines.
judge_bench_report() {
  local passed end_line total failed line
  passed=$(grep -a -c '^ZELMO-BENCH: check .* PASS' <<<"$text" || true)
  end_line=$(grep -a -o "ZELMO-BENCH: end $scenario checks [0-9]* failed [0-9]*" <<<"$text" || true)
  if [ -z "$end_line" ]; then
    fail "the bench did not finish the scenario"
  else
    read -r _ _ _ _ total _ failed <<<"$end_line"
    [ "$failed" -eq 0 ] || fail "$failed of $total checks failed"
    [ "$total" -eq "$passed" ] || fail "$total checks reported, $passed PASS lines found"
    [ "$total" -gt 1 ] || fail "the scenario checked nothing"
  fi
  while IFS= read -r line; do
    fail "${line#ZELMO-BENCH: check }"
  done < <(grep -a '^ZELMO-BENCH: check .* FAIL' <<<"$text" | tr -d '\r' || true)
  summary="$passed checks, "
}

scenario= source= work= devices= bench= shell= ends_in_dump=0 timeout=240 firmware= compare_firmware=
secure_boot=0 refused_boot_program=0 vars=
volume=() checks=() qemu_args=() keep=()
while [ $# -gt 0 ]; do
  [ "$1" != --ends-in-dump ] || { ends_in_dump=1; shift; continue; }
  [ "$1" != --secure-boot ] || { secure_boot=1; shift; continue; }
  [ "$1" != --refused-boot-program ] || { refused_boot_program=1; shift; continue; }
  [ $# -ge 2 ] || { echo "run-scenario.sh: $1 needs a value" >&2; exit 2; }
  case "$1" in
    --shell) shell=$2 ;;
    --scenario) scenario=$2 ;;
    --source) source=$2 ;;
    --work) work=$2 ;;
    --devices) devices=$2 ;;
    --bench) bench=$2 ;;
    --volume) volume+=("$2") ;;
    --check) checks+=("$2") ;;
    --qemu-arg) qemu_args+=("$2") ;;
    --keep) keep+=("$2") ;;
    --timeout) timeout=$2 ;;
    --firmware) firmware=$2 ;;
    --compare-firmware) compare_firmware=$2 ;;
    --vars) vars=$2 ;;
    *) echo "run-scenario.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
for required in scenario source work devices; do
  [ -n "${!required}" ] || { echo "run-scenario.sh: --$required is required" >&2; exit 2; }
done
for entry in "${volume[@]}"; do
  case "$entry" in *=?*) ;; *) echo "run-scenario.sh: --volume $entry is not FILE=PATH" >&2; exit 2 ;; esac
done
[ -z "$bench" ] || [ -z "$shell" ] || { echo "run-scenario.sh: --bench or --shell, not both" >&2; exit 2; }
[ -z "$compare_firmware" ] || [ -n "$shell" ] || { echo "run-scenario.sh: --compare-firmware is for --shell" >&2; exit 2; }
if [ "$secure_boot" -eq 1 ] && [ -n "$firmware$compare_firmware" ]; then
  echo "run-scenario.sh: --secure-boot boots Debian's Secure Boot build, not --firmware" >&2
  exit 2
fi
if [ "$refused_boot_program" -eq 1 ] && { [ "$secure_boot" -eq 0 ] || [ -z "$bench" ]; }; then
  echo "run-scenario.sh: --refused-boot-program needs --secure-boot and --bench" >&2
  exit 2
fi
for image in "$devices" ${bench:+"$bench"} ${shell:+"$shell"} ${firmware:+"$firmware"} ${compare_firmware:+"$compare_firmware"} "${volume[@]%=*}"; do
  [ -f "$image" ] || { echo "run-scenario.sh: no file $image (build it first)" >&2; exit 2; }
done
for check in "${checks[@]}"; do
  declare -F "check_${check//-/_}" >/dev/null || { echo "run-scenario.sh: no check named $check" >&2; exit 2; }
done

here=$(cd "$(dirname "$0")" && pwd)
source "$here/fat-disk.sh"
"$here/install-packages.sh" qemu-system-x86 ovmf mtools
ovmf=/usr/share/OVMF

rm -rf "$work"
mkdir -p "$work/volume"
place() { mkdir -p "$(dirname "$work/volume/$2")" && cp "$1" "$work/volume/$2"; }
for entry in "${volume[@]}"; do
  place "${entry%=*}" "${entry##*=}"
done
if [ -n "$bench" ]; then
  place "$bench" EFI/BOOT/BOOTX64.EFI
  mkdir -p "$work/volume/EFI/Zelmo"
  printf '%s\n' "$scenario" >"$work/volume/EFI/Zelmo/Scenario.txt"
fi
[ -z "$shell" ] || "$here/make-startup-nsh.sh" "$shell" >"$work/volume/startup.nsh"
code=${firmware:-$ovmf/OVMF_CODE_4M.fd}
machine_type=q35
secure_flash=()
if [ "$secure_boot" -eq 1 ]; then
  code=$ovmf/OVMF_CODE_4M.secboot.fd
  machine_type=q35,smm=on
  secure_flash=(-global driver=cfi.pflash01,property=secure,value=on)
  [ -n "$vars" ] || vars=$ovmf/OVMF_VARS_4M.snakeoil.fd
fi
[ -n "$vars" ] || vars=$ovmf/OVMF_VARS_4M.fd
[ -f "$vars" ] || { echo "run-scenario.sh: no variable store $vars" >&2; exit 2; }
cp "$vars" "$work/vars.fd"
log=$work/serial.log
: >"$log"

machine=()
while read -r option value; do
  case "$option" in '' | '#'*) continue ;; esac
  machine+=("$option" ${value:+"${value//@WORK@/$work}"})
done <"$devices"
machine+=("${qemu_args[@]}")
qemu=(qemu-system-x86_64 -machine "$machine_type" "${secure_flash[@]}" -m 256 -smp 1
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code"
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd"
  -drive format=raw,file="$work/disk.img"
  -nographic -monitor none -display none -vga none -net none
  -serial file:"$log" "${machine[@]}")

# One boot until QEMU exits, judged by how it ended. A boot that should end at the bench's
# shutdown or reset passes -no-reboot.
boot() {
  local status
  set +e
  timeout --kill-after=10 "$timeout" "$@" </dev/null >>"$work/qemu.out" 2>&1
  status=$?
  set -e
  case "$status" in
    0) ;;
    124 | 137) fail "no shutdown within ${timeout} s" ;;
    *) fail "qemu exited with status $status: $(head -c 300 "$work/qemu.out")" ;;
  esac
}

# A shell session: every boot it asks for on one variable store, judged by how it ended. Its
# disk's files after the last boot land in WORK/disk. With arguments INTO CODE, the session runs
# on code image CODE with a fresh variable store into the folder INTO instead.
shell_session() {
  local status arguments=() into=${1:-$work} code=${2:-$code} vars=$work/vars.fd
  [ -z "${1:-}" ] || vars=$into/vars.fd
  for argument in "${machine[@]}"; do
    arguments+=(--qemu-arg "$argument")
  done
  [ "$ends_in_dump" -eq 0 ] || arguments+=(--stop-on-dump)
  set +e
  "$here/shell-session.sh" --volume "$work/volume" --work "$into" --vars "$vars" --code "$code" \
    --timeout "$timeout" "${arguments[@]}"
  status=$?
  set -e
  case "$status/$ends_in_dump" in
    0/0 | 3/1) ;;
    0/1) fail "the session ended in a shutdown, not in the exception dump" ;;
    3/0) fail "the session stopped in the exception dump" ;;
    124/*) fail "the session ran out of time (limit ${timeout} s)" ;;
    *) fail "the session failed with status $status: $(head -c 300 "$work/qemu.out")" ;;
  esac
}

# A boot whose boot manager must refuse the boot program: once it has given up on every option it
# waits for a key forever, so the run stops QEMU there. QEMU ending by itself means the boot
# program ran and shut the machine down.
boot_until_refused() {
  local pid status given_up='BdsDxe: No bootable option or device was found.'
  timeout --kill-after=10 "$timeout" "$@" </dev/null >>"$work/qemu.out" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && ! grep -a -q -F "$given_up" "$log"; do
    sleep 0.2
  done
  kill "$pid" 2>/dev/null || true
  set +e
  wait "$pid"
  status=$?
  set -e
  grep -a -q -F "$given_up" "$log" || case "$status" in
    124 | 137) fail "the boot manager did not give up within ${timeout} s" ;;
    *) fail "the machine ran to its end (qemu status $status) instead of stopping in the boot manager" ;;
  esac
}

started=$(date +%s.%N)
if [ -n "$shell" ]; then
  shell_session
  [ -z "$compare_firmware" ] || shell_session "$work/compare" "$compare_firmware"
elif [ "$refused_boot_program" -eq 1 ]; then
  make_fat_disk "$work/disk.img" "$work/volume"
  boot_until_refused "${qemu[@]}" -no-reboot
  read_fat_disk "$work/disk.img" "$work/disk"
else
  make_fat_disk "$work/disk.img" "$work/volume"
  boot "${qemu[@]}" -no-reboot
  read_fat_disk "$work/disk.img" "$work/disk"
fi
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
for path in "${keep[@]}"; do
  cp "$work/disk/$path" "$work/" 2>/dev/null || fail "the run left no $path on the volume"
done
rm -rf "$work/volume" "$work/vars.fd" "$work/disk.img"

# NUL bytes cannot live in a shell string; the checks never look for them.
text=$(tr -d '\000' <"$log")
[ "$ends_in_dump" -eq 1 ] ||
  case "$text" in *'!!!! X64 Exception'*) fail "the firmware reported a CPU exception" ;; esac
summary=
[ -z "$bench" ] || [ "$refused_boot_program" -eq 1 ] || judge_bench_report
if [ -n "$shell" ]; then
  boots=$(grep -c '^UEFI Interactive Shell v' "$work/console.txt" || true)
  summary="$boots boots, "
fi
failed_checks=()
for check in "${checks[@]}"; do
  before=${#failures[@]}
  "check_${check//-/_}"
  [ "${#failures[@]}" -eq "$before" ] || failed_checks+=("$check")
done

if [ "${#failures[@]}" -eq 0 ]; then
  echo "bench $scenario: PASS (${summary}${elapsed} s)"
  exit 0
fi
echo "bench $scenario: FAIL (${elapsed} s)"
printf '  %s\n' "${failures[@]}"
[ "${#failed_checks[@]}" -eq 0 ] || echo "  failed log checks: ${failed_checks[*]}"
for kept in "$work"/*.log ${shell:+"$work/console.txt"}; do
  echo "  log kept: $kept"
done
exit 1
