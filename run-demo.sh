#!/usr/bin/env bash
# Builds everything, then boots OVMF under QEMU with the driver and the sample client and shows
# what each of them did. Installs Debian's build tools, qemu-system-x86 and ovmf when missing.
set -euo pipefail
cd "$(dirname "$0")"

Tests/Bench/install-packages.sh cmake ninja-build clang lld llvm libgtest-dev libclang-rt-14-dev \
  qemu-system-x86 ovmf

jobs=$(nproc)
for preset in firmware firmware-qemupciuart host; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

firmware=build/firmware
work=build/demo
echo "== boot: OVMF under QEMU; the bench loads the driver, then starts the sample client"
set +e
Tests/Bench/run-scenario.sh --scenario sample-client \
  --bench "$firmware/Tests/Bench/ZelmoBench.efi" \
  --driver "$firmware/Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.efi" \
  --client "$firmware/Application/ZelmoSampleClient.efi" \
  --source "$PWD" --work "$work" --timeout 120
status=$?
set -e

# The console lines of the driver's load and of the client, without the terminal's escapes.
echo "== from the serial log ($work/serial.log):"
tr -d '\r\000' <"$work/serial.log" | sed -e 's/\x1b\[[0-9;=]*[a-zA-Z]//g' |
  sed -n -e 's/^ZELMO-BENCH: info /  /p' -e 's/^SampleClient: /  client: /p'
exit "$status"
