#!/usr/bin/env bash
# The report's files of one boot as a user opens them, headless in Debian's chromium: DIR's
# timeline.svg laid out by the browser (check-timeline.mjs), and its boot.json in speedscope and
# in the DevTools Performance panel (check-trace.mjs). Installs the pinned packages of
# package-lock.json with `npm ci` first, when they are not there yet or the lock file changed
# (npm's output in DIR/npm-ci.log).
#
#   run-browser-checks.sh DIR
#
# Exit status: 0 when both checks hold, 1 when either fails (each says why), 2 on bad use or a
# missing file or package.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
me=run-browser-checks.sh
dir=${1:-}
[ -n "$dir" ] && [ $# -eq 1 ] || { echo "usage: $me DIR (holding timeline.svg, marks.csv and boot.json)" >&2; exit 2; }
for file in timeline.svg marks.csv boot.json; do
  [ -f "$dir/$file" ] || { echo "$me: no $dir/$file" >&2; exit 2; }
done
for tool in node npm "${ZELMO_CHROMIUM:-/usr/bin/chromium}"; do
  command -v "$tool" >/dev/null ||
    { echo "$me: no $tool; Tests/Bench/install-packages.sh --list tests installs it" >&2; exit 2; }
done

# The installed packages are those of the lock file that was last installed.
stamp=$here/node_modules/.zelmo-installed-lock.json
if ! cmp -s "$here/package-lock.json" "$stamp"; then
  if ! (cd "$here" && npm ci --no-audit --no-fund) >"$dir/npm-ci.log" 2>&1; then
    echo "$me: npm ci failed in $here; the end of $dir/npm-ci.log:" >&2
    tail -n 5 "$dir/npm-ci.log" | sed 's/^/  /' >&2
    exit 2
  fi
  cp "$here/package-lock.json" "$stamp"
fi

status=0
node "$here/check-timeline.mjs" "$dir/timeline.svg" "$dir/marks.csv" "$dir/boot.json" || status=1
node "$here/check-trace.mjs" "$dir/boot.json" || status=1
exit "$status"
