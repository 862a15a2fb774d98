#!/usr/bin/env bash
# Builds both targets and runs every test suite: host (with clang and with GCC), host under the
# sanitizers, each fuzz target over its seed corpus (the reproducers of every fault found so
# far), and the firmware bench (the driver image in OVMF under QEMU; the firmware build also
# builds the image of every other board a bench scenario boots).
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc)
# The firmware build puts the drivers into Debian's OVMF image with a tool that links liblzma.
Tests/Bench/install-packages.sh ovmf liblzma-dev
for preset in firmware host host-gcc host-sanitize; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "== image: two clean builds"
ZELMO_JOBS=$jobs cmake/CheckReproducibleImage.sh

# The report's pictures go through a real XML parser and a real SVG renderer, and zelmo-boot's JSON
# through jq.
Tests/Bench/install-packages.sh libxml2-utils librsvg2-bin jq
for preset in host host-gcc host-sanitize; do
  echo "== test: $preset"
  ctest --preset "$preset" -j "$jobs"
done

echo "== fuzz: seed corpora"
ZELMO_BUILD_JOBS="$jobs" Tests/Fuzz/run-fuzzers.sh --seeds-only

echo "== bench: the driver in OVMF under QEMU"
Tests/Bench/install-packages.sh qemu-system-x86 ovmf mtools jq linux-image-amd64 busybox-static cpio
ctest --preset firmware -j "$jobs"
