#!/usr/bin/env bash
# Builds the firmware images, then boots the rebuilt OVMF image (the recorder, the driver and the
# sample DXE driver in its DXE volume) under QEMU into the firmware's own shell, where a
# startup.nsh runs the sample client and the report, and powers off. Shows the session as a user sees it, then the report's table, and
# copies the report's marks.csv and timeline.svg to build/demo/. Installs Debian's build tools,
# qemu-system-x86, ovmf, mtools and liblzma-dev when missing.
set -euo pipefail
cd "$(dirname "$0")"

Tests/Bench/install-packages.sh cmake ninja-build clang lld llvm libgtest-dev libclang-rt-14-dev \
  qemu-system-x86 ovmf mtools libxml2-utils liblzma-dev

echo "== build: firmware"
cmake --preset firmware >/dev/null
cmake --build --preset firmware -j "$(nproc)"

# The bench scenario shell-demo (Tests/Bench/Scenarios.cmake) is the demo; its startup.nsh is
# made from Tests/Bench/Shell/demo.nsh.
session=build/firmware/Tests/Bench/shell-demo
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
echo "== boot: OVMF under QEMU into its own shell, which runs startup.nsh"
set +e
ctest --preset firmware -R '^bench\.shell-demo$' --verbose >"$demo/ctest.txt" 2>&1
status=$?
set -e

echo "== the shell session ($session/console.txt; as sent: serial.log)"
[ ! -f "$session/console.txt" ] || awk 'NF || shown { shown = 1; print "  " $0 }' "$session/console.txt"
echo "== the report's table"
[ ! -f "$session/console.txt" ] ||
  sed -n '/^Boot timeline: /,/^Dropped marks: /s/^/  /p' "$session/console.txt"
echo "== the report's files"
for file in marks.csv timeline.svg; do
  if [ -f "$session/$file" ]; then
    cp "$session/$file" "$demo/"
    echo "  $demo/$file ($(wc -c <"$demo/$file") bytes)"
  else
    echo "  no $file: the report did not write it"
  fi
done
# The scenario's verdict and its failures, without ctest's own lines.
echo "== $(sed -n -E 's/^[0-9]+: (bench shell-demo: .*)/\1/p' "$demo/ctest.txt")"
sed -n -E 's/^[0-9]+:   /  /p' "$demo/ctest.txt"
exit "$status"
