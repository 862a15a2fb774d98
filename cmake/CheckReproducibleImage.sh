#!/usr/bin/env bash
# Builds the images twice from scratch, from two copies of this tree at different paths with
# their build folders at different paths, and fails unless each image is byte-identical in both.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ZELMO_JOBS:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

images=(
  build/firmware/Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.efi
  build/firmware/Feature/ZelmoPerformanceRecorderDxe/ZelmoPerformanceRecorderDxe.efi
  build/firmware/Feature/ZelmoSampleDxe/ZelmoSampleDxe.efi
  build/firmware/Application/ZelmoReport.efi
  build/firmware/FirmwareImage/OVMF_CODE_4M.zelmo.fd)
copies=(one "another/copy/at/a/deeper/path")
for copy in "${copies[@]}"; do
  mkdir -p "$work/$copy"
  tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/$copy" -xf -
  (cd "$work/$copy" && cmake --preset firmware >/dev/null && cmake --build --preset firmware -j "$jobs" >/dev/null)
done

for image in "${images[@]}"; do
  first="$work/${copies[0]}/$image"
  second="$work/${copies[1]}/$image"
  if ! cmp "$first" "$second"; then
    echo "CheckReproducibleImage: two clean builds of the same tree differ in $(basename "$image")" >&2
    exit 1
  fi
  echo "two clean builds of $(basename "$image"): identical, $(stat -c %s "$first") bytes, sha256 $(sha256sum "$first" | cut -d' ' -f1)"
done
