#!/usr/bin/env bash
# Runs one shell scenario: the images on a FAT disk with the startup.nsh made from
# Tests/Bench/Shell/SCENARIO.nsh, OVMF booted into its own shell (shell-session.sh), and the
# console checked boot by boot.
#
#   run-shell-scenario.sh --scenario NAME --driver ZelmoPerformanceMeasurementDxe.efi
#                         --client ZelmoSampleClient.efi --source REPOSITORY --work DIR
#                         [--timeout SECONDS]
#
# WORK keeps serial.log, console.txt and disk/ (the disk's files after the run).
set -euo pipefail

scenario= driver= client= source= work= timeout=150
while [ $# -gt 0 ]; do
  case "$1" in
    --scenario) scenario=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --client) client=$2; shift 2 ;;
    --source) source=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    *) echo "run-shell-scenario.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for required in scenario driver client source work; do
  [ -n "${!required}" ] || { echo "run-shell-scenario.sh: --$required is required" >&2; exit 2; }
done
for image in "$driver" "$client"; do
  [ -f "$image" ] || { echo "run-shell-scenario.sh: no image $image (build it first)" >&2; exit 2; }
done
here=$(cd "$(dirname "$0")" && pwd)
script=$here/Shell/$scenario.nsh
[ -f "$script" ] || { echo "run-shell-scenario.sh: no scenario script $script" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work/volume"
cp "$driver" "$work/volume/ZelmoPerformanceMeasurementDxe.efi"
cp "$client" "$work/volume/ZelmoSampleClient.efi"
"$here/make-startup-nsh.sh" "$script" >"$work/volume/startup.nsh"

stop=()
[ "$scenario" != second-load ] || stop=(--stop-on-dump)
set +e
"$here/shell-session.sh" --volume "$work/volume" --work "$work" --timeout "$timeout" "${stop[@]}"
session=$?
set -e
rm -rf "$work/volume"
console=$work/console.txt
log=$work/serial.log

failures=()
fail() { failures+=("$1"); }

# Boot N's console: from its shell banner to the next one.
boot() { awk -v n="$1" '/^UEFI Interactive Shell v/ { seen++ } seen == n' "$console"; }
boots=$(grep -c '^UEFI Interactive Shell v' "$console" || true)
has() { grep -q -E -e "$2" <<<"$1"; }
expect() { has "$1" "$2" || fail "$3"; }
refuse() { ! has "$1" "$2" || fail "$3"; }

shown() { printf '"%s"' "$(printf '%s' "$1" | head -c 240 | cat -v | tr '\n' '|')"; }
# A little-endian 32-bit field of a PE image at a byte offset.
pe_field() { od -An -tu4 -j "$(($2))" -N4 "$1" | tr -d ' '; }
# The line the driver's duplicate check writes; its line number is looked up in the source.
module=Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.cpp
assert_line() {
  local lines
  lines=$(grep -n 'ASSERT_PROTOCOL_ALREADY_INSTALLED' "$source/$module" | cut -d: -f1)
  [ "$(wc -w <<<"$lines")" -eq 1 ] || { echo "<duplicate check not found once in $module>"; return; }
  printf 'ASSERT %s(%s): &gZelmoPerformanceMeasurementProtocolGuid already installed in database\r\n' "$module" "$lines"
}

protocol=C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B
handle_line="^ *[0-9A-F]+: $protocol"
client_version='^SampleClient: PERFORMANCE_MEASUREMENT_PROTOCOL version 0x01000000$'

case "$scenario" in
  persistent-install)
    [ "$session" -eq 0 ] || fail "the session did not end in a shutdown (status $session)"
    [ "$boots" -eq 3 ] || fail "$boots boots instead of 3"
    one=$(boot 1) two=$(boot 2) three=$(boot 3)
    expect "$one" '^bcfg: Add Driver0000 as 0$' "boot 1: bcfg did not add the driver as Driver0000"
    refuse "$two" "^Image '.*' loaded at" "boot 2: an image was loaded by hand"
    expect "$two" "$handle_line" "boot 2: dh -p lists no handle with the protocol"
    expect "$two" '^  Desc    - Zelmo performance measurement$' "boot 2: bcfg driver dump does not list the driver"
    expect "$two" "$client_version" "boot 2: the sample client did not find the protocol"
    expect "$two" '^No options found\.$' "boot 2: bcfg driver rm left an option"
    refuse "$three" "$handle_line" "boot 3: the protocol is still installed after bcfg driver rm"
    expect "$three" '^No options found\.$' "boot 3: bcfg driver dump lists an option"
    ;;
  second-load)
    [ "$session" -eq 3 ] || fail "the session did not stop in the exception dump (status $session)"
    [ "$boots" -eq 1 ] || fail "$boots boots instead of 1"
    text=$(tr -d '\000' <"$log")
    expected=$(assert_line; printf x); expected=${expected%x}
    case "$text" in *"$expected"*) ;; *) fail "no CR LF-terminated assertion line $(shown "$expected")" ;; esac
    loads=$(grep -c "^Image 'FS0:\\\\ZelmoPerformanceMeasurementDxe.efi' loaded at [0-9A-F]* - Success$" "$console" || true)
    [ "$loads" -eq 1 ] || fail "$loads successful loads of the driver instead of 1"
    first_base=$(sed -n "s/^Image 'FS0:\\\\ZelmoPerformanceMeasurementDxe.efi' loaded at \([0-9A-F]*\) - Success$/\1/p" "$console" | head -1)
    grep -q '^!!!! X64 Exception Type - 03(#BP - Breakpoint)  CPU Apic ID - [0-9A-F]* !!!!$' "$console" ||
      fail "no breakpoint exception in the dump"
    # The dump's last line names the image the breakpoint is in: a debugger takes the PDB's
    # name from it and the load address, so both must be those of the second copy.
    find_line=$(grep '^!!!! Find image based on IP' "$console" | head -1)
    pattern='^!!!! Find image based on IP\(0x([0-9A-F]+)\) (.*) \(ImageBase=([0-9A-F]+), EntryPoint=([0-9A-F]+)\) !!!!$'
    if [[ "$find_line" =~ $pattern ]]; then
      ip=$((16#${BASH_REMATCH[1]})) pdb=${BASH_REMATCH[2]}
      base=$((16#${BASH_REMATCH[3]})) entry=$((16#${BASH_REMATCH[4]}))
      pdb=${pdb%% } # the firmware pads the name with a blank
      [ "$pdb" = ZelmoPerformanceMeasurementDxe.pdb ] ||
        fail "the dump names $(shown "$pdb") instead of ZelmoPerformanceMeasurementDxe.pdb"
      pe=$(pe_field "$driver" 0x3C)
      [ $((entry - base)) -eq "$(pe_field "$driver" $((pe + 0x28)))" ] ||
        fail "the dump's entry point is not the driver's (offset $((entry - base)))"
      [ "$ip" -ge "$base" ] && [ "$ip" -lt $((base + $(pe_field "$driver" $((pe + 0x50))))) ] ||
        fail "the breakpoint's IP lies outside the driver's image"
      [ -z "$first_base" ] || [ "$base" -ne $((16#$first_base)) ] ||
        fail "the dump names the first copy's image, not the second's"
    else
      fail "no complete 'Find image based on IP' line: $(shown "$find_line")"
    fi
    ;;
  demo)
    [ "$session" -eq 0 ] || fail "the session did not end in a shutdown (status $session)"
    expect "$(boot 1)" "$client_version" "the sample client did not find the protocol"
    ;;
  *) fail "no checks for scenario $scenario" ;;
esac
case "$(cat "$console")" in *'!!!! X64 Exception'*)
  [ "$scenario" = second-load ] || fail "the firmware reported a CPU exception" ;;
esac

seconds=$(cat "$work/seconds")
if [ "${#failures[@]}" -eq 0 ]; then
  echo "shell $scenario: PASS ($boots boots, $seconds s)"
  exit 0
fi
echo "shell $scenario: FAIL ($seconds s)"
printf '  %s\n' "${failures[@]}"
echo "  console kept: $console"
exit 1
