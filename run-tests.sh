#!/usr/bin/env bash
# Builds both targets and runs every test suite: host (with clang and with GCC), host under the
# sanitizers, the Debian package in a clean Debian root, each fuzz target over its seed corpus
# (the reproducers of every fault found so far), and the firmware bench (the driver image in OVMF
# under QEMU; the firmware build also builds the image of every other board a bench scenario
# boots). Installs what it needs from Tests/Packages/tests.txt first. A line per step; each step's
# output is in build/logs/.
set -euo pipefail
cd "$(dirname "$0")"
source Tests/Scripts/steps.sh

jobs=${ZELMO_JOBS:-$(nproc)}
logs=build/logs
started=$SECONDS

Tests/Bench/install-packages.sh --list tests

configure_and_build() {
  cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs"
}
# A ZELMO_BENCH_SCENARIOS=OFF once given to build/firmware stays in its cache and leaves the bench out.
firmware=build/firmware
bench_registered() {
  if grep -q -i -E '^ZELMO_BENCH_SCENARIOS:[A-Z]*=(OFF|0|FALSE|NO|N|IGNORE|NOTFOUND)$' "$firmware/CMakeCache.txt"; then
    echo "run-tests.sh: $firmware/CMakeCache.txt has ZELMO_BENCH_SCENARIOS=OFF, so the bench would not run;" >&2
    echo "  reconfigure with cmake --preset firmware -DZELMO_BENCH_SCENARIOS=ON, or remove $firmware" >&2
    return 1
  fi
}
for preset in firmware host host-gcc host-sanitize; do
  step "build: $preset" "$logs/build-$preset.log" configure_and_build "$preset"
  [ "$preset" != firmware ] || bench_registered
done

# A name is what a user passes to ctest -R and what a report compares across runs: it must not
# change from build to build (no printed bytes of a row) and must fit a line.
echo "== test names: stable and at most 120 characters"
names=$(ctest --preset host -N | sed -n -E 's/^ *Test +#[0-9]+: //p') ||
  { echo "run-tests.sh: ctest --preset host -N failed" >&2; exit 1; }
[ -n "$names" ] || { echo "run-tests.sh: ctest --preset host lists no tests" >&2; exit 1; }
bad_names=$(awk 'length > 120 || /GetParam\(\)/' <<<"$names")
if [ -n "$bad_names" ]; then
  echo "run-tests.sh: these test names print a row's bytes or are longer than 120 characters:" >&2
  sed 's/^/  /' <<<"$bad_names" >&2
  exit 1
fi

step "image: two clean builds give identical bytes" "$logs/reproducible-image.log" \
  env ZELMO_JOBS="$jobs" cmake/CheckReproducibleImage.sh
sed -n 's/^two clean builds of /  /p' "$logs/reproducible-image.log"

step "boards: the documented build of a board, QemuPciUart and one of one's own" "$logs/board-build.log" \
  env ZELMO_JOBS="$jobs" cmake/CheckBoardBuild.sh
sed -n 's/^board /  /p' "$logs/board-build.log"

# The closing lines of a ctest run: how many passed, and its time.
ctest_summary() { grep -E '^[0-9]+% tests passed|^Total Test time' "$1" | sed 's/^/  /'; }

for preset in host host-gcc host-sanitize; do
  step "test: $preset" "$logs/test-$preset.log" ctest --preset "$preset" -j "$jobs" --no-tests=error
  ctest_summary "$logs/test-$preset.log"
done

# The Debian package of the tools and images, as a machine installs it: lintian, then apt install,
# the tools, the man page and the unit in a clean Debian root, and apt remove and purge.
step "package: lintian, install and remove in a clean Debian root" "$logs/package.log" \
  env ZELMO_JOBS="$jobs" Tools/Packaging/check-deb.sh
grep '^== passed' "$logs/package.log" | sed 's/^== /  /'

step "fuzz: each target over its seed corpus" "$logs/fuzz-seeds.log" \
  env ZELMO_BUILD_JOBS="$jobs" Tests/Fuzz/run-fuzzers.sh --seeds-only
grep '^== ' "$logs/fuzz-seeds.log" | sed 's/^== /  /'

# The bench runs every scenario of its table, or the run fails saying which did not run.
scenarios=$(sed -n -E 's/^[[:space:]]*zelmo_bench_scenario\(([A-Za-z0-9-]+).*/\1/p' Tests/Bench/Scenarios.cmake)
[ -n "$scenarios" ] || { echo "run-tests.sh: Tests/Bench/Scenarios.cmake names no scenario" >&2; exit 1; }

junit=$PWD/$logs/bench.xml
rm -f "$junit"
STEP_PROGRESS=bench_progress BENCH_WORK=$firmware/Tests/Bench step "bench: the driver in OVMF under QEMU" "$logs/bench.log" \
  ctest --preset firmware -j "$jobs" --no-tests=error --output-junit "$junit"
ctest_summary "$logs/bench.log"
ran() { grep -q -E "<testcase name=\"bench\.$1\" .*status=\"run\"" "$junit" 2>/dev/null; }
not_run=()
for name in $scenarios; do
  ran "$name" || not_run+=("bench.$name")
done
if [ "${#not_run[@]}" -gt 0 ]; then
  echo "run-tests.sh: the bench did not run ${not_run[*]}, which Tests/Bench/Scenarios.cmake lists" >&2
  exit 1
fi
# The scenarios that the other scripts run by name must be among them.
demo_scenario=$(sed -n 's/^scenario=//p' run-demo.sh)
for needed in "${demo_scenario:-<none found>}:run-demo.sh shows it" "exact-count:run-benchmarks.sh counts with it"; do
  ran "${needed%%:*}" ||
    { echo "run-tests.sh: the bench has no scenario ${needed%%:*}, and ${needed#*:}" >&2; exit 1; }
done
# The demo's files as a user opens them: timeline.svg laid out by chromium, boot.json in
# speedscope and in the DevTools Performance panel.
step "browser: the demo's timeline.svg and boot.json in chromium, speedscope and DevTools" "$logs/browser.log" \
  Tests/Browser/run-browser-checks.sh "$firmware/Tests/Bench/$demo_scenario"
sed 's/^/  /' "$logs/browser.log"
echo "== all tests passed in $((SECONDS - started)) s; logs in $logs/"
