#!/usr/bin/env bash
# Boots one bench scenario in OVMF under QEMU and hands what it left to the judge, zelmo-judge
# (Tests/Bench/Judge/), whose verdict and exit status are the scenario's. ctest calls it with what
# Tests/Bench/Scenarios.cmake says of the scenario.
#
#   run-scenario.sh --scenario NAME --source REPOSITORY --work DIR --devices QemuDevices.txt --judge ZELMO-JUDGE
#                   [--bench ZelmoBench.efi | --shell SCRIPT.nsh [--ends-in-dump] |
#                    --boot-program PROGRAM.efi] [--package NAME]...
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
# exception dump, and the console as a user reads it stays in WORK/console.txt. With
# --boot-program, PROGRAM boots as EFI/BOOT/BOOTX64.EFI, another program than ours (a boot
# loader from a Debian package, which each --package NAME installs first), and only the checks
# judge the run. --devices is a
# board's QemuDevices.txt (one QEMU option and its value a line, @WORK@ for WORK, as in each
# --qemu-arg). The firmware
# console and port 0x3F8 go to WORK/serial.log; a board's devices may write logs of their own
# into WORK. After the run the disk's files are in WORK/disk, each --keep PATH is copied from
# there into WORK, and the logs stay. --firmware is the firmware's code image the machine boots
# (Debian's OVMF_CODE_4M.fd unless given). With --compare-firmware a shell scenario's session runs
# a second time on that code image, on a fresh variable store and the same volume, into
# WORK/compare. Then the judge weighs the logs (no check lives here): a CPU exception, the bench's
# report (with --bench), the kept files and each --check NAME, the judge's check of that name,
# which the judge knows before QEMU starts.
#
# --secure-boot boots Debian's Secure Boot build (OVMF_CODE_4M.secboot.fd, which needs SMM and a
# secure flash) on a copy of OVMF_VARS_4M.snakeoil.fd: Secure Boot on, the test key in PK, KEK and
# db. With --refused-boot-program the boot manager must refuse the bench: the run ends once it has
# given up, and the bench's report is not judged. --vars boots another variable store instead,
# e.g. the plain OVMF_VARS_4M.fd, with which the Secure Boot code checks no signature: the
# ctests "bench.<name>.secure-boot-off" (SecureBoot/expect-refusals-fail.sh) run a scenario so to
# show that its refusal checks fail when the firmware loads the images.
set -euo pipefail

# What went wrong with the run itself (QEMU's status, its time limit), for the judge's verdict.
failures=()
fail() { failures+=("$1"); }

scenario= source= work= devices= judge= bench= shell= boot_program= ends_in_dump=0 timeout=240 firmware= compare_firmware=
secure_boot=0 refused_boot_program=0 vars=
volume=() checks=() qemu_args=() keep=() packages=()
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
    --judge) judge=$2 ;;
    --bench) bench=$2 ;;
    --boot-program) boot_program=$2 ;;
    --package) packages+=("$2") ;;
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
for required in scenario source work devices judge; do
  [ -n "${!required}" ] || { echo "run-scenario.sh: --$required is required" >&2; exit 2; }
done
for entry in "${volume[@]}"; do
  case "$entry" in *=?*) ;; *) echo "run-scenario.sh: --volume $entry is not FILE=PATH" >&2; exit 2 ;; esac
done
runners=${bench:+x}${shell:+x}${boot_program:+x}
[ "${#runners}" -le 1 ] || { echo "run-scenario.sh: one of --bench, --shell and --boot-program" >&2; exit 2; }
[ -z "$boot_program" ] || [ "$secure_boot" -eq 0 ] ||
  { echo "run-scenario.sh: --boot-program boots without Secure Boot" >&2; exit 2; }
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
[ -x "$judge" ] || { echo "run-scenario.sh: no judge $judge (build it first)" >&2; exit 2; }
"$judge" --known "${checks[@]}" || exit 2

here=$(cd "$(dirname "$0")" && pwd)
source "$here/fat-disk.sh"
# QEMU and the firmware for the run; xmllint and python3 for the judge's checks of the report's files.
"$here/install-packages.sh" qemu-system-x86 ovmf mtools libxml2-utils python3 "${packages[@]}"
[ -z "$boot_program" ] || [ -f "$boot_program" ] ||
  { echo "run-scenario.sh: no boot program $boot_program${packages:+ (from ${packages[*]})}" >&2; exit 2; }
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
[ -z "$boot_program" ] || place "$boot_program" EFI/BOOT/BOOTX64.EFI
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
machine+=("${qemu_args[@]//@WORK@/$work}")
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

started=$(date +%s%N)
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
elapsed=$((($(date +%s%N) - started) / 1000000))
elapsed=$((elapsed / 1000)).$(printf '%03d' $((elapsed % 1000)))
judged=(--scenario "$scenario" --logs "$work" --source "$source" --elapsed "$elapsed")
for path in "${keep[@]}"; do
  cp "$work/disk/$path" "$work/" 2>/dev/null || true
  judged+=(--kept "$path")
done
rm -rf "$work/volume" "$work/vars.fd" "$work/disk.img"

[ -z "$bench" ] || [ "$refused_boot_program" -eq 1 ] || judged+=(--bench)
[ -z "$shell" ] || judged+=(--shell)
[ "$ends_in_dump" -eq 0 ] || judged+=(--ends-in-dump)
[ -z "$firmware" ] || judged+=(--firmware "$firmware")
# The bench is on the volume too: the sampler's checks find its map beside it.
[ -z "$bench" ] || judged+=(--volume "$bench=EFI/BOOT/BOOTX64.EFI")
for entry in "${volume[@]}"; do
  judged+=(--volume "$entry")
done
for failure in "${failures[@]}"; do
  judged+=(--failure "$failure")
done
exec "$judge" "${judged[@]}" "${checks[@]}"
