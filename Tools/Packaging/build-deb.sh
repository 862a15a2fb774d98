#!/usr/bin/env bash
# Builds the Debian package zelmo-boot: the host tools (zelmo-boot, zelmo-fwimage) with their man
# pages, the metrics unit, the Prometheus rules, and the firmware images under
# /usr/share/zelmo-boot/firmware, all laid out by the tree's own `cmake --install`.
#
#   Tools/Packaging/build-deb.sh [OUTPUT-FOLDER]
#
# Builds the tools in build/package/host (Release, with Debian's build flags) and the firmware
# images in build/firmware (the firmware preset), installs both into a staging root, writes the
# package's control files and packs it with dpkg-deb into OUTPUT-FOLDER (default build/package).
# Prints the package's path on its last line. Exit status 0, or 1 when a step failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
me=build-deb.sh
out=$(realpath -m "${1:-build/package}")
jobs=${ZELMO_JOBS:-6}
work=build/package
stage=$work/stage
mkdir -p "$out" "$work"

# The version: the tree's release, then the date and commit it was built from, so that a later
# build of a later commit sorts after it.
release=0.1.0
version=$release+git$(git log -1 --format=%cd --date=format:%Y%m%d).$(git rev-parse --short=7 HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] || version=$version.dirty
arch=$(dpkg --print-architecture)
# Every hardening Debian knows, bindnow among them (dpkg-buildflags leaves it out by default).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Every file's time is the commit's, so that two builds of one commit give the same package.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

echo "== $me: the host tools"
cmake -S . -B "$work/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_INSTALL_PREFIX=/usr -DZELMO_INSTALL_SYSTEMDUNITDIR=/lib/systemd/system \
  "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" >"$work/host-configure.log"
cmake --build "$work/host" -j "$jobs" --target zelmo-boot zelmo-fwimage >"$work/host-build.log"
echo "== $me: the firmware images"
cmake --preset firmware >"$work/firmware-configure.log"
cmake --build --preset firmware -j "$jobs" --target zelmo ZelmoSampleClient ZelmoReport >"$work/firmware-build.log"

rm -rf "$stage"
DESTDIR=$PWD/$stage cmake --install "$work/host" --strip >/dev/null
DESTDIR=$PWD/$stage cmake --install build/firmware --prefix /usr >/dev/null

doc=$stage/usr/share/doc/zelmo-boot
mkdir -p "$doc" "$stage/DEBIAN"
gzip -9n "$stage"/usr/share/man/man1/*.1
cp Tools/Packaging/copyright "$doc/copyright"
{
  echo "zelmo-boot ($version) unstable; urgency=medium"
  echo
  echo "  * Built from commit $(git rev-parse HEAD)."
  echo
  echo " -- Zelmo developers <zelmo@example.org>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"
install -m 755 Tools/Packaging/debian/postinst Tools/Packaging/debian/postrm Tools/Packaging/debian/prerm "$stage/DEBIAN/"

# The libraries the two programs link, as Debian names their packages.
shlibs=$work/shlibs
rm -rf "$shlibs" && mkdir -p "$shlibs/debian"
printf 'Source: zelmo-boot\n\nPackage: zelmo-boot\nArchitecture: any\n' >"$shlibs/debian/control"
depends=$(cd "$shlibs" && dpkg-shlibdeps -O "$root/$stage/usr/bin/zelmo-boot" "$root/$stage/usr/bin/zelmo-fwimage" |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "$me: dpkg-shlibdeps found no library dependencies" >&2; exit 1; }

cat >"$stage/DEBIAN/control" <<CONTROL
Package: zelmo-boot
Version: $version
Architecture: $arch
Maintainer: Zelmo developers <zelmo@example.org>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Recommends: prometheus-node-exporter
Suggests: prometheus, ovmf, qemu-system-x86
Section: admin
Priority: optional
Description: firmware boot measurements: the Zelmo tools, metrics and images
 zelmo-boot reads the boots that the Zelmo performance recorder measured in
 UEFI firmware: the report's marks.csv files and, on Linux, the ACPI FPDT the
 recorder hands to the kernel. Its metrics command writes the boot for the
 Prometheus node exporter's textfile collector, run at each boot by the unit
 zelmo-boot-metrics.service; Prometheus rules for a fleet come with it.
 .
 zelmo-fwimage lists, verifies and edits UEFI firmware images. The recorder,
 the measurement driver, the report and Debian's OVMF with the drivers in its
 DXE volume are in /usr/share/zelmo-boot/firmware.
CONTROL
(cd "$stage" && find usr lib -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
find "$stage" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +

deb=$out/zelmo-boot_${version}_$arch.deb
rm -f "$out"/zelmo-boot_*.deb
dpkg-deb --root-owner-group --build "$stage" "$deb" >/dev/null
echo "$deb"
