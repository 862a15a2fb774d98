#!/usr/bin/env bash
# Builds everything, then boots OVMF under QEMU with the driver and the sample client and shows
# what each of them did. Installs Debian's build tools, qemu-system-x86 and ovmf when missing.
set -euo pipefail
cd "$(dirname "$0")"

Tests/Bench/install-packages.sh cmake ninja-build clang lld llvm libgtest-dev libclang-rt-14-dev \
  qemu-system-x86 ovmf

jobs=$(nproc)
for preset in firmware host; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# The bench scenario sample-client (Tests/Bench/Scenarios.cmake) is the demo.
log=build/firmware/Tests/Bench/sample-client/serial.log
echo "== boot: OVMF under QEMU; the bench loads the driver, then starts the sample client"
set +e
ctest --preset firmware -R '^bench\.sample-client$'
status=$?
set -e

# The console lines of the driver's load and of the client, without the terminal's escapes.
echo "== from the serial log ($log):"
tr -d '\r\000' <"$log" | sed -e 's/\x1b\[[0-9;=]*[a-zA-Z]//g' |
  sed -n -e 's/^ZELMO-BENCH: info /  /p' -e 's/^SampleClient: /  client: /p'
exit "$status"
