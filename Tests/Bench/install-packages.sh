#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing (apt-get update first), as root
# or through sudo. Concurrent callers (parallel bench scenarios) wait for each other.
#   install-packages.sh qemu-system-x86 ovmf
set -euo pipefail

missing() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
  done
}

[ -n "$(missing "$@")" ] || exit 0

exec 9>"${TMPDIR:-/tmp}/zelmo-install-packages.lock"
flock 9
mapfile -t wanted < <(missing "$@")
[ "${#wanted[@]}" -gt 0 ] || exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing ${wanted[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${wanted[@]}"
