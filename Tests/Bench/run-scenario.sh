#!/usr/bin/env bash
# Boots one bench scenario in OVMF under QEMU and turns its report into pass or fail.
#
#   run-scenario.sh --scenario NAME --bench ZelmoBench.efi --driver ZelmoPerformanceMeasurementDxe.efi
#                   --source REPOSITORY --work DIR [--client ZelmoSampleClient.efi] [--pci-uart]
#                   [--timeout SECONDS]
#
# The boot volume is WORK/volume (the bench as EFI/BOOT/BOOTX64.EFI, the images and the scenario
# name under EFI/Zelmo); the firmware console and port 0x3F8 go to WORK/serial.log, the PCI UART
# (with --pci-uart) to WORK/pci-uart.log. Both logs stay in WORK after the run.
set -euo pipefail

scenario= bench= driver= client= source= work= pci_uart=0 timeout=240
while [ $# -gt 0 ]; do
  case "$1" in
    --scenario) scenario=$2; shift 2 ;;
    --bench) bench=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --client) client=$2; shift 2 ;;
    --source) source=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --pci-uart) pci_uart=1; shift ;;
    --timeout) timeout=$2; shift 2 ;;
    *) echo "run-scenario.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for required in scenario bench driver source work; do
  [ -n "${!required}" ] || { echo "run-scenario.sh: --$required is required" >&2; exit 2; }
done
for image in "$bench" "$driver" ${client:+"$client"}; do
  [ -f "$image" ] || { echo "run-scenario.sh: no image $image (build it first)" >&2; exit 2; }
done

"$(dirname "$0")/install-packages.sh" qemu-system-x86 ovmf
ovmf=/usr/share/OVMF

rm -rf "$work"
mkdir -p "$work/volume/EFI/BOOT" "$work/volume/EFI/Zelmo"
cp "$bench" "$work/volume/EFI/BOOT/BOOTX64.EFI"
cp "$driver" "$work/volume/EFI/Zelmo/ZelmoPerformanceMeasurementDxe.efi"
[ -z "$client" ] || cp "$client" "$work/volume/EFI/Zelmo/ZelmoSampleClient.efi"
printf '%s\n' "$scenario" >"$work/volume/EFI/Zelmo/Scenario.txt"
cp "$ovmf/OVMF_VARS_4M.fd" "$work/vars.fd"
log=$work/serial.log
pci_log=$work/pci-uart.log
: >"$log"

qemu=(qemu-system-x86_64 -machine q35 -m 256 -smp 1
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$ovmf/OVMF_CODE_4M.fd"
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd"
  -drive format=raw,file=fat:rw:"$work/volume"
  -nographic -no-reboot -monitor none -display none -vga none -net none
  -serial file:"$log")
if [ "$pci_uart" -eq 1 ]; then
  : >"$pci_log"
  qemu+=(-device pcie-root-port,id=rp1,bus=pcie.0,addr=0x1c,chassis=1
    -device pci-serial,bus=rp1,chardev=pcs -chardev file,id=pcs,path="$pci_log")
fi

started=$(date +%s.%N)
set +e
timeout --kill-after=10 "$timeout" "${qemu[@]}" </dev/null >"$work/qemu.out" 2>&1
qemu_status=$?
set -e
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
rm -rf "$work/volume" "$work/vars.fd"

failures=()
fail() { failures+=("$1"); }

# NUL bytes cannot live in a shell string; the checks below never look for them.
text=$(tr -d '\000' <"$log")

[ "$qemu_status" -ne 124 ] && [ "$qemu_status" -ne 137 ] || fail "no shutdown within ${timeout} s"
[ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ] || [ "$qemu_status" -eq 0 ] ||
  fail "qemu exited with status $qemu_status: $(head -c 300 "$work/qemu.out")"
case "$text" in *'!!!! X64 Exception'*) fail "the firmware reported a CPU exception" ;; esac

checks=$(grep -a -c '^ZELMO-BENCH: check .* PASS' <<<"$text" || true)
end_line=$(grep -a -o "ZELMO-BENCH: end $scenario checks [0-9]* failed [0-9]*" <<<"$text" || true)
if [ -z "$end_line" ]; then
  fail "the bench did not finish the scenario"
else
  read -r _ _ _ _ total _ failed <<<"$end_line"
  [ "$failed" -eq 0 ] || fail "$failed of $total checks failed"
  [ "$total" -eq "$checks" ] || fail "$total checks reported, $checks PASS lines found"
  [ "$total" -gt 1 ] || fail "the scenario checked nothing"
fi
while IFS= read -r line; do
  fail "${line#ZELMO-BENCH: check }"
done < <(grep -a '^ZELMO-BENCH: check .* FAIL' <<<"$text" | tr -d '\r' || true)

# What the serial port carried between the end of the line "marker FROM" and the start of
# "marker TO", as printed by the bench.
between() {
  local rest=${text#*"ZELMO-BENCH: marker $1"$'\r\n'}
  [ "$rest" != "$text" ] || { echo "<no marker $1>"; return; }
  case "$rest" in *"ZELMO-BENCH: marker $2"*) ;; *) echo "<no marker $2>"; return ;; esac
  printf '%s' "${rest%%"ZELMO-BENCH: marker $2"*}"
}
shown() { printf '"%s"' "$(printf '%s' "$1" | head -c 240 | cat -v | tr '\n' '|')"; }

# The line the driver's duplicate check writes; its line number is looked up in the source.
module=Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.cpp
assert_line() {
  local lines
  lines=$(grep -n 'ASSERT_PROTOCOL_ALREADY_INSTALLED' "$source/$module" | cut -d: -f1)
  [ "$(wc -w <<<"$lines")" -eq 1 ] || { echo "<duplicate check not found once in $module>"; return; }
  printf 'ASSERT %s(%s): &gZelmoPerformanceMeasurementProtocolGuid already installed in database\r\n' "$module" "$lines"
}

case "$scenario" in
  shipped)
    # The shipped image writes nothing to the serial port while it loads or forwards marks.
    for span in "load-1-begin load-1-end" "marks-begin marks-end"; do
      set -- $span
      got=$(between "$1" "$2"; printf x); got=${got%x}
      [ -z "$got" ] || fail "serial output between $1 and $2: $(shown "$got")"
    done
    expected=$(assert_line; printf x); expected=${expected%x}
    got=$(between load-2-begin load-2-end; printf x); got=${got%x}
    [ "$got" = "$expected" ] ||
      fail "second load wrote $(shown "$got") instead of $(shown "$expected")"
    ;;
  pci-uart)
    expected=$(assert_line; printf x); expected=${expected%x}
    pci_text=$(tr -d '\000' <"$pci_log")
    occurrences=$(grep -a -c -F "${expected%$'\r\n'}" <<<"$pci_text" || true)
    [ "$occurrences" -eq 1 ] || fail "the assertion line appears $occurrences times in the PCI UART's log"
    case "$pci_text" in *"$expected"*) ;; *) fail "no CR LF-terminated assertion line in the PCI UART's log" ;; esac
    case "$text" in *'already installed in database'*) fail "the assertion line reached the firmware console" ;; esac
    got=$(between load-2-begin load-2-end; printf x); got=${got%x}
    [ -z "$got" ] || fail "firmware console output during the second load: $(shown "$got")"
    ;;
  sample-client)
    # What the client itself prints: the version it read through the protocol.
    case "$text" in
      *$'SampleClient: PERFORMANCE_MEASUREMENT_PROTOCOL version 0x01000000\r\n'*) ;;
      *) fail "the sample client did not print version 0x01000000" ;;
    esac
    ;;
esac

if [ "${#failures[@]}" -eq 0 ]; then
  echo "bench $scenario: PASS ($checks checks, ${elapsed} s)"
  exit 0
fi
echo "bench $scenario: FAIL (${elapsed} s)"
printf '  %s\n' "${failures[@]}"
echo "  serial log kept: $log"
[ "$pci_uart" -eq 0 ] || echo "  PCI UART log kept: $pci_log"
exit 1
