#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing, as root or through sudo, and says
# in one line what it installs; apt-get's own output goes to build/packages.log.
#
#   install-packages.sh [--list NAME]... [--print] [PACKAGE]...
#
# --list NAME takes the packages of Tests/Packages/NAME.txt (one a line, `#` starts a comment);
# --print prints the packages named, one a line, and installs nothing.
# When another program holds the package manager's lock, it waits for it up to
# ZELMO_PACKAGE_LOCK_TIMEOUT seconds (300), then fails saying so. Concurrent callers (parallel
# bench scenarios) wait for each other. Exit status: 0 when everything is installed, 1 when
# apt-get failed or the lock stayed taken, 2 on bad use.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/Tests/Scripts/steps.sh"
me=install-packages.sh
lock_timeout=${ZELMO_PACKAGE_LOCK_TIMEOUT:-300}

wanted=() print=0
while [ $# -gt 0 ]; do
  case "$1" in
    --list)
      list=$root/Tests/Packages/${2:?$me: --list needs a name}.txt
      [ -f "$list" ] || { echo "$me: no package list $list" >&2; exit 2; }
      mapfile -t -O "${#wanted[@]}" wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$list")
      shift 2 ;;
    --print) print=1; shift ;;
    -*) echo "$me: unknown option $1" >&2; exit 2 ;;
    *) wanted+=("$1"); shift ;;
  esac
done

if [ "$print" -eq 1 ]; then
  [ "${#wanted[@]}" -eq 0 ] || printf '%s\n' "${wanted[@]}"
  exit 0
fi

missing() {
  local package
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' || echo "$package"
  done
}

[ -n "$(missing)" ] || exit 0

exec 9>"${TMPDIR:-/tmp}/zelmo-install-packages.lock"
flock -w "$lock_timeout" 9 || { echo "$me: another caller of $me held its lock for $lock_timeout s" >&2; exit 1; }
mapfile -t packages < <(missing)
[ "${#packages[@]}" -gt 0 ] || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "$me: ${packages[*]} missing; run as root or install sudo" >&2; exit 1; }
  sudo=(sudo)
fi
mkdir -p "$root/build"
log=$root/build/packages.log
echo "installing ${packages[*]} (apt-get's output: ${log#"$root"/})"

# apt-get gives up at once when another program (an unattended upgrade, another apt-get) holds
# one of its locks; each try waits a little for dpkg's (DPkg::Lock::Timeout), the loop for the rest.
apt() {
  local deadline=$((SECONDS + lock_timeout)) said=0 holder
  while :; do
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=10 "$@" >>"$log" 2>&1 </dev/null &
    if step_watch $! "$log"; then
      return 0
    fi
    holder=$(tail -n 5 "$log" | grep -o -E '(Could not get lock|Unable to acquire|Unable to lock).*' | tail -n 1 || true)
    if [ -z "$holder" ]; then
      echo "$me: apt-get $1 failed; the end of ${log#"$root"/}:" >&2
      tail -n 15 "$log" | sed 's/^/  /' >&2
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "$me: the package manager's lock stayed taken for $lock_timeout s: $holder" >&2
      return 1
    fi
    [ "$said" -eq 1 ] || echo "waiting up to $lock_timeout s for the package lock: $holder"
    said=1
    sleep 5
  done
}
apt update
apt install -y --no-install-recommends "${packages[@]}"
