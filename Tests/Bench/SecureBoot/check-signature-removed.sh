#!/usr/bin/env bash
# Each SIGNED image with its signature taken off by sbattach --remove must be the UNSIGNED image
# it was made from, byte for byte: the signature adds a certificate table and nothing else.
#   check-signature-removed.sh SIGNED=UNSIGNED...
set -euo pipefail
[ $# -gt 0 ] || { echo "check-signature-removed.sh: no SIGNED=UNSIGNED pair" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
for pair in "$@"; do
  signed=${pair%%=*} unsigned=${pair#*=}
  for file in "$signed" "$unsigned"; do
    [ -f "$file" ] || { echo "check-signature-removed.sh: no file $file" >&2; exit 2; }
  done
  name=$(basename "$signed")
  cp "$signed" "$work/$name"
  sbattach --remove "$work/$name"
  if cmp -s "$signed" "$unsigned"; then
    echo "$name: the signed image is the unsigned one: nothing was signed" >&2
    failures=$((failures + 1))
  elif cmp "$work/$name" "$unsigned"; then
    echo "$name without its signature: identical to $(basename "$unsigned"), $(stat -c %s "$unsigned") bytes"
  else
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
