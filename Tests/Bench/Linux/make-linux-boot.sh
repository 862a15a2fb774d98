#!/usr/bin/env bash
# What the bench's Linux scenarios boot from the firmware's shell: Debian's kernel (an EFI stub,
# so the shell starts it like any program) and an initramfs of busybox-static, the statically
# linked zelmo-boot and Tests/Bench/Linux/init.
#   make-linux-boot.sh --kernel OUT --initramfs OUT --reader ZELMO_BOOT --init INIT
# Installs linux-image-amd64 and busybox-static when they are missing. The initramfs is the same
# bytes for the same inputs: files in a fixed order, times and owners zeroed.
set -euo pipefail

kernel= initramfs= reader= init=
while [ $# -gt 0 ]; do
  case "$1" in
    --kernel) kernel=$2; shift 2 ;;
    --initramfs) initramfs=$2; shift 2 ;;
    --reader) reader=$2; shift 2 ;;
    --init) init=$2; shift 2 ;;
    *) echo "make-linux-boot.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for required in kernel initramfs reader init; do
  [ -n "${!required}" ] || { echo "make-linux-boot.sh: --$required is required" >&2; exit 2; }
done
[ -x "$reader" ] || { echo "make-linux-boot.sh: no $reader" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/install-packages.sh" linux-image-amd64 busybox-static cpio

# The newest of the installed kernels, by version order.
newest=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1)
[ -n "$newest" ] || { echo "make-linux-boot.sh: no /boot/vmlinuz-* after installing linux-image-amd64" >&2; exit 1; }
busybox=/bin/busybox
# The initramfs has no libraries: ldd must find nothing to load in either program.
for program in "$busybox" "$reader"; do
  if ldd "$program" >/dev/null 2>&1; then
    echo "make-linux-boot.sh: $program is linked dynamically; the initramfs has no libraries" >&2
    exit 1
  fi
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin"
cp "$busybox" "$root/bin/busybox"
cp "$reader" "$root/bin/zelmo-boot"
cp "$init" "$root/init"
chmod 0755 "$root/bin/busybox" "$root/bin/zelmo-boot" "$root/init"
find "$root" -exec touch -h -d @0 {} +
(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0 --reproducible) |
  gzip -9 -n >"$initramfs.tmp"
mv "$initramfs.tmp" "$initramfs"
cp "$newest" "$kernel.tmp"
mv "$kernel.tmp" "$kernel"
