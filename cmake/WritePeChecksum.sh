#!/usr/bin/env bash
# Writes the PE/COFF checksum into an image's optional header, in place: the 16-bit one's-
# complement sum of the file with the field itself taken as zero, plus the file's length.
# lld-link leaves the field 0; sbsign fills it in for the signed image, and sbattach --remove
# fills it in again for what remains, so only an image that carries its own checksum equals the
# signed one with its signature removed.
#
#   WritePeChecksum.sh IMAGE          write it
#   WritePeChecksum.sh --print IMAGE  print the checksum IMAGE should carry, in hexadecimal
set -euo pipefail
export LC_ALL=C

print=0
[ "${1-}" != --print ] || { print=1; shift; }
image=${1:?usage: WritePeChecksum.sh [--print] IMAGE}
fail() {
  echo "WritePeChecksum: $image: $*" >&2
  exit 1
}
[ -f "$image" ] || fail "no such file"
size=$(stat -c %s "$image")
[ "$size" -ge 64 ] || fail "too short for a DOS header"
pe=$(od -An -tu4 -j 60 -N 4 "$image" | tr -d ' ')
[ $((pe + 24 + 68)) -le "$size" ] || fail "the PE header at $pe lies past the end of the file"
[ "$(od -An -c -j "$pe" -N 4 "$image" | tr -d ' ')" = 'PE\0\0' ] || fail "no PE signature at $pe"
at=$((pe + 24 + 64))

# od pads an odd last byte with a zero byte, which is what the sum takes it as.
sum=$(od -v -An -tu2 -w2 "$image" | awk -v skip=$((at / 2)) '
  NR - 1 == skip || NR - 1 == skip + 1 { next }
  { s += $1; s = s % 65536 + int(s / 65536) }
  END { printf "%d", s }')
checksum=$((sum + size))
if [ "$print" -eq 1 ]; then
  printf '0x%X\n' "$checksum"
  exit 0
fi
printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((checksum & 255)) $((checksum >> 8 & 255)) \
  $((checksum >> 16 & 255)) $((checksum >> 24 & 255)))" |
  dd of="$image" bs=1 seek="$at" count=4 conv=notrunc status=none
