#!/usr/bin/env bash
# Builds the firmware images, then boots OVMF under QEMU into the firmware's own shell, where a
# startup.nsh loads the driver with `load`, runs the sample client and powers off, and shows the
# session as a user sees it. Installs Debian's build tools, qemu-system-x86, ovmf and mtools
# when missing.
set -euo pipefail
cd "$(dirname "$0")"

Tests/Bench/install-packages.sh cmake ninja-build clang lld llvm libgtest-dev libclang-rt-14-dev \
  qemu-system-x86 ovmf mtools

echo "== build: firmware"
cmake --preset firmware >/dev/null
cmake --build --preset firmware -j "$(nproc)"

firmware=build/firmware
demo=build/demo
mkdir -p "$demo"
echo "== boot: OVMF under QEMU into its shell; startup.nsh is Tests/Bench/Shell/demo.nsh"
set +e
Tests/Bench/run-shell-scenario.sh --scenario demo \
  --driver "$firmware/Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.efi" \
  --client "$firmware/Application/ZelmoSampleClient.efi" \
  --source "$PWD" --work "$demo/session" --timeout 120 >"$demo/result.txt" 2>&1
status=$?
set -e

echo "== the shell session ($demo/session/console.txt; as sent: serial.log):"
[ ! -f "$demo/session/console.txt" ] || awk 'NF || shown { shown = 1; print "  " $0 }' "$demo/session/console.txt"
echo "== $(head -1 "$demo/result.txt")"
tail -n +2 "$demo/result.txt"
exit "$status"
