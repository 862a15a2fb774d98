#!/usr/bin/env bash
# Builds the driver image twice from scratch, from two copies of this tree at different paths
# with their build folders at different paths, and fails unless both images are byte-identical.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ZELMO_JOBS:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

image=build/firmware/Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.efi
copies=(one "another/copy/at/a/deeper/path")
for copy in "${copies[@]}"; do
  mkdir -p "$work/$copy"
  tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/$copy" -xf -
  (cd "$work/$copy" && cmake --preset firmware >/dev/null && cmake --build --preset firmware -j "$jobs" >/dev/null)
done

first="$work/${copies[0]}/$image"
second="$work/${copies[1]}/$image"
if ! cmp "$first" "$second"; then
  echo "CheckReproducibleImage: two clean builds of the same tree differ" >&2
  exit 1
fi
echo "two clean builds: identical, $(stat -c %s "$first") bytes, sha256 $(sha256sum "$first" | cut -d' ' -f1)"
