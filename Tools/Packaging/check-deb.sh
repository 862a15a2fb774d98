#!/usr/bin/env bash
# The Debian package as a machine of the fleet meets it: built by build-deb.sh, checked by lintian
# (no error), then installed into a clean Debian root with apt, as `apt install ./zelmo-boot_*.deb`
# installs it: `zelmo-boot --help`, `man zelmo-boot` and `systemd-analyze verify` of its unit run
# there, then it is removed (none of its files left) and purged (the root as it was before).
#
#   Tools/Packaging/check-deb.sh [PACKAGE.deb]
#
# The clean root is debootstrap's bookworm (minbase, with systemd and man-db), made once into
# build/package/bookworm-root and copied afresh for each run; remove that folder for a new one.
# Runs as root (chroot, mount). Exit status 0 when every check held, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
me=check-deb.sh
fail() { echo "$me: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root: it installs into a chroot"

deb=${1:-$(Tools/Packaging/build-deb.sh | tail -1)}
[ -f "$deb" ] || fail "no package $deb"
echo "== lintian $(basename "$deb")"
lintian --allow-root --fail-on error "$deb" || fail "lintian reports an error"

cache=build/package/bookworm-root
if [ ! -x "$cache/usr/bin/systemd-analyze" ]; then
  echo "== debootstrap: a clean bookworm into $cache (once)"
  rm -rf "$cache" "$cache.partial"
  debootstrap --variant=minbase --include=systemd,man-db bookworm "$cache.partial" http://deb.debian.org/debian \
    >build/package/debootstrap.log 2>&1 || fail "debootstrap failed; see build/package/debootstrap.log"
  mv "$cache.partial" "$cache"
fi
chroot_dir=$PWD/build/package/root
rm -rf "$chroot_dir"
cp -a "$cache" "$chroot_dir"
cp "$deb" "$chroot_dir/tmp/"
package=/tmp/$(basename "$deb")

# The root's files, but for what apt, dpkg and man keep of their own work (their lists, logs,
# caches and the package database), which a removal rightly leaves changed.
snapshot() {
  (cd "$chroot_dir" && find . -xdev \
    \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./tmp -o -path ./run -o -path ./var/log \
       -o -path ./var/cache -o -path ./var/lib/dpkg -o -path ./var/lib/apt \) -prune -o -print | sort)
}
snapshot >build/package/root-before.txt
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/$' |
  cat >build/package/files.txt

# Everything inside runs in a mount namespace of its own: the root's /proc and /dev go with it.
inside() {
  unshare --mount --fork -- bash -c '
    mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" && shift && exec chroot "$@"' _ "$chroot_dir" \
    "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
echo "== apt install $package"
inside apt-get install -y --no-install-recommends "$package" >build/package/apt-install.log 2>&1 ||
  { tail -20 build/package/apt-install.log >&2; fail "apt-get install failed"; }

echo "== zelmo-boot --help"
help=$(inside zelmo-boot --help) || fail "zelmo-boot --help failed"
grep -q '^  metrics ' <<<"$help" || fail "zelmo-boot --help does not list metrics: $help"
echo "== man zelmo-boot"
page=$(inside man -P cat zelmo-boot 2>&1) || fail "man zelmo-boot failed: $page"
grep -q 'zelmo-boot - show, compare and export' <<<"$page" || fail "man zelmo-boot shows no NAME line: $page"
inside man -P cat zelmo-fwimage >/dev/null 2>&1 || fail "man zelmo-fwimage failed"
echo "== systemd-analyze verify zelmo-boot-metrics.service"
verify=$(inside systemd-analyze verify /lib/systemd/system/zelmo-boot-metrics.service 2>&1) ||
  fail "systemd-analyze verify failed: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify warns: $verify"
[ -L "$chroot_dir/etc/systemd/system/multi-user.target.wants/zelmo-boot-metrics.service" ] ||
  fail "the unit was not enabled at install"
# The unit's own command, in a root without the kernel's ACPI tables: it says so in the file.
mkdir -p "$chroot_dir/var/lib/prometheus/node-exporter"
status=0
inside zelmo-boot metrics -o /var/lib/prometheus/node-exporter/zelmo-boot.prom --history /var/lib/zelmo-boot/firmware-boots \
  2>/dev/null || status=$?
[ "$status" = 1 ] || fail "zelmo-boot metrics without an FPDT exited with $status, not 1"
grep -q '^zelmo_boot_records_present{reason="no_fpdt"} 0$' "$chroot_dir/var/lib/prometheus/node-exporter/zelmo-boot.prom" ||
  fail "the metrics file does not say there is no FPDT"

echo "== apt remove zelmo-boot"
inside apt-get remove -y zelmo-boot >build/package/apt-remove.log 2>&1 || fail "apt-get remove failed"
left=$(while read -r path; do [ ! -e "$chroot_dir$path" ] || [ -d "$chroot_dir$path" ] || echo "$path"; done \
  <build/package/files.txt)
[ -z "$left" ] || fail "files of the package left after its removal: $left"
[ ! -e "$chroot_dir/var/lib/prometheus/node-exporter/zelmo-boot.prom" ] || fail "the metrics file outlived the tool"
echo "== apt purge zelmo-boot"
inside apt-get purge -y zelmo-boot >build/package/apt-purge.log 2>&1 || fail "apt-get purge failed"
rmdir "$chroot_dir/var/lib/prometheus/node-exporter" "$chroot_dir/var/lib/prometheus"
snapshot >build/package/root-after.txt
diff build/package/root-before.txt build/package/root-after.txt >&2 || fail "the purged root differs from the clean one"
echo "== passed: $(basename "$deb"), $(wc -l <build/package/files.txt) paths, installed, run and removed without a trace"
