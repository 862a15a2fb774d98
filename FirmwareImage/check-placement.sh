#!/usr/bin/env bash
# The drivers stand first among the files of the volume that holds the DXE core, in the order
# given, as zelmo-fwimage's listing reads the image (only the pad file that holds the volume's
# extended header may come before them).
#   check-placement.sh ZELMO-FWIMAGE IMAGE NAME...
set -euo pipefail
tool=${1:?usage: check-placement.sh ZELMO-FWIMAGE IMAGE NAME...}
image=${2:?usage: check-placement.sh ZELMO-FWIMAGE IMAGE NAME...}
shift 2
[ $# -gt 0 ] || { echo "check-placement.sh: no driver names" >&2; exit 2; }

listing=$("$tool" list "$image")
# The files of the DXE core's volume, one "TYPE NAME" a line, in the volume's order.
files=$(awk '
  /^volume / { if (dxe) exit; n = 0; delete kinds; delete names; next }
  $1 ~ /^0x/ { n++; kinds[n] = $3; names[n] = $6; if ($3 == "DXE_CORE") dxe = 1 }
  END { if (dxe) for (i = 1; i <= n; i++) print kinds[i], names[i] }' <<<"$listing")
[ -n "$files" ] || { echo "check-placement.sh: $image: no volume with the DXE core" >&2; exit 1; }

expected=$(printf 'DRIVER %s\n' "$@")
got=$(grep -v -m 1 -n '^PAD' <<<"$files" | cut -d: -f1)
got=$(tail -n +"$got" <<<"$files" | head -n $#)
if [ "$got" != "$expected" ]; then
  echo "check-placement.sh: $image: the DXE volume starts with" >&2
  sed 's/^/  /' <<<"$got" >&2
  echo "instead of" >&2
  sed 's/^/  /' <<<"$expected" >&2
  exit 1
fi
echo "check-placement.sh: $image: $* first in the DXE volume"
