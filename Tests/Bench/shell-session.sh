#!/usr/bin/env bash
# Boots OVMF into its own shell from a FAT disk that holds VOLUME's files and a startup.nsh,
# and lets the machine reboot as often as the script asks (`reset`) until it shuts down
# (`reset -s`), takes the firmware's exception dump, or runs out of time.
#
#   shell-session.sh --volume DIR --work DIR [--vars FILE] [--code FILE] [--timeout SECONDS]
#                    [--boot-timeout SECONDS] [--stop-on-dump] [--qemu-arg ARGUMENT]...
#
# WORK receives serial.log (the console as sent, escapes and all), console.txt (the same as a
# user reads it), qemu.out, and disk/ with every file on the disk after the run, so files the
# firmware wrote reach the host. --vars keeps the variable store in FILE (made from OVMF's
# template when missing), so a later session boots with the boot manager's options of this one.
# The disk is a raw FAT image (fat-disk.sh says why), which keeps every write across reboots.
# --code is the firmware's code image (Debian's OVMF_CODE_4M.fd unless given, e.g. one the build
# put drivers into).
#
# --timeout (120 s) bounds the whole session, --boot-timeout (60 s) the time from power-on to
# the first shell banner and from each banner to the next.
# Exit status: 0 after a shutdown, 3 when the exception dump stopped the machine (with
# --stop-on-dump), 124 on a time limit, 2 on bad use, anything else from QEMU.
set -euo pipefail

volume= work= vars= code= timeout=120 boot_timeout=60 stop_on_dump=0 qemu_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --volume) volume=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --vars) vars=$2; shift 2 ;;
    --code) code=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --boot-timeout) boot_timeout=$2; shift 2 ;;
    --stop-on-dump) stop_on_dump=1; shift ;;
    --qemu-arg) qemu_args+=("$2"); shift 2 ;;
    *) echo "shell-session.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$volume" ] && [ -n "$work" ] || { echo "shell-session.sh: --volume and --work are required" >&2; exit 2; }
[ -f "$volume/startup.nsh" ] || { echo "shell-session.sh: no $volume/startup.nsh" >&2; exit 2; }

here=$(dirname "$0")
source "$here/fat-disk.sh"
"$here/install-packages.sh" qemu-system-x86 ovmf mtools
ovmf=/usr/share/OVMF

mkdir -p "$work"
disk=$work/disk.img
log=$work/serial.log
[ -n "$vars" ] || vars=$work/vars.fd
[ -f "$vars" ] || cp "$ovmf/OVMF_VARS_4M.fd" "$vars"
[ -n "$code" ] || code=$ovmf/OVMF_CODE_4M.fd
[ -f "$code" ] || { echo "shell-session.sh: no firmware code image $code" >&2; exit 2; }

make_fat_disk "$disk" "$volume"
: >"$log"

# The console is the serial port, read from a pipe and written to the log. Without -no-reboot
# a `reset` boots again with the same disk and variable store.
feed=$work/keys
rm -f "$feed"
mkfifo "$feed"
qemu=(qemu-system-x86_64 -machine q35 -m 256 -smp 1
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code"
  -drive if=pflash,format=raw,unit=1,file="$vars"
  -drive format=raw,file="$disk"
  -nographic -monitor none -display none -vga none -nic none
  -chardev stdio,id=console,signal=off -serial chardev:console "${qemu_args[@]}")
# `-nic none`: without it the boot manager tries a network boot first.

started=$(date +%s.%N)
timeout --kill-after=10 "$timeout" "${qemu[@]}" <"$feed" >"$log" 2>"$work/qemu.out" &
qemu_pid=$!

# The watcher presses a key at each boot's "Press ESC in 5 seconds" (any key but ESC starts
# startup.nsh at once instead of after the countdown) and, with --stop-on-dump, stops QEMU once
# the exception dump's last line is out: the firmware never comes back from it.
dump_end='!!!! Find image based on IP'
exec 9>"$feed"
keys=0 banners=0 boot_started=$SECONDS status_file=$work/stop-reason
rm -f "$status_file"
while kill -0 "$qemu_pid" 2>/dev/null; do
  seen=$(grep -a -c 'UEFI Interactive Shell v' "$log" || true)
  if [ "$seen" -ne "$banners" ]; then
    banners=$seen boot_started=$SECONDS
  elif [ $((SECONDS - boot_started)) -gt "$boot_timeout" ]; then
    echo "boot-timeout" >"$status_file"
    kill "$qemu_pid" 2>/dev/null || true
    break
  fi
  countdowns=$(grep -a -c 'Press .*ESC.* in 5 seconds' "$log" || true)
  while [ "$keys" -lt "$countdowns" ]; do
    printf ' ' >&9
    keys=$((keys + 1))
  done
  if [ "$stop_on_dump" -eq 1 ] && grep -a -q "$dump_end.*!!!!" "$log"; then
    echo dump >"$status_file"
    kill "$qemu_pid" 2>/dev/null || true
    break
  fi
  sleep 0.2
done
set +e
wait "$qemu_pid"
status=$?
set -e
exec 9>&-
rm -f "$feed"
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
echo "$elapsed" >"$work/seconds"

# What the user reads: cursor placements become line breaks, colours and other escapes go,
# and so do CRs, NULs and the blank lines that the screen clears leave behind.
tr -d '\r\000' <"$log" |
  sed -E -e 's/\x1b\[[0-9]+;[0-9]+H/\n/g' -e 's/\x1b\[[0-9;=?]*[a-zA-Z]//g' |
  cat -s >"$work/console.txt"

read_fat_disk "$disk" "$work/disk"
rm -f "$disk"

case "$(cat "$status_file" 2>/dev/null)" in
  dump) exit 3 ;;
  boot-timeout) echo "shell-session.sh: a boot took longer than $boot_timeout s" >&2; exit 124 ;;
esac
exit "$status"
