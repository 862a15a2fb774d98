#!/usr/bin/env bash
# Installs Debian's qemu-system-x86 and ovmf when either is missing (apt-get update first).
# Concurrent callers (parallel bench scenarios) wait for each other instead of racing apt.
set -euo pipefail

have_all() {
  command -v qemu-system-x86_64 >/dev/null 2>&1 && [ -f /usr/share/OVMF/OVMF_CODE_4M.fd ] &&
    [ -f /usr/share/OVMF/OVMF_VARS_4M.fd ]
}

have_all && exit 0

lock=${TMPDIR:-/tmp}/zelmo-ensure-qemu.lock
exec 9>"$lock"
flock 9
have_all && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing qemu-system-x86 and ovmf" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends qemu-system-x86 ovmf
have_all
