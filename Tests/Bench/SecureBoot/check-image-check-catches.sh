#!/usr/bin/env bash
# The image checks refuse a signed driver whose signature or checksum is off: each CASE spoils a
# copy of a good signed image in one way, and cmake/CheckEfiImage.sh must fail on it with its
# message, while it passes the good image.
#   check-image-check-catches.sh SIGNED REBASED MAP REPOSITORY BINARY_DIR
set -euo pipefail
export LC_ALL=C
signed=$1 rebased=$2 map=$3 source=$4 binary=$5
check=$source/cmake/CheckEfiImage.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The checks look for the PDB beside the image, under the unsigned image's name.
name=$(basename "$signed")
cp "${map%.map}.pdb" "$work/"
"$check" "$signed" "$rebased" "$map" "$source" "$binary" || { echo "the good signed image fails the checks" >&2; exit 1; }

pe=$(od -An -tu4 -j 60 -N 4 "$signed" | tr -d ' ')
certificate_entry=$((pe + 24 + 112 + 4 * 8))  # data directory 4 of the PE32+ optional header
certificate_at=$(od -An -tu4 -j "$certificate_entry" -N 4 "$signed" | tr -d ' ')
poke() {  # FILE OFFSET BYTES (as \x.. escapes)
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
failures=0
while IFS='|' read -r case expected; do
  copy=$work/$name
  cp "$signed" "$copy"
  case "$case" in
    checksum-zero) poke "$copy" $((pe + 24 + 64)) '\x00\x00\x00\x00' ;;
    bytes-after-the-certificate) printf '\0\0\0\0\0\0\0\0' >>"$copy" ;;
    certificate-type-wrong) poke "$copy" $((certificate_at + 6)) '\x01' ;;
    certificate-length-wrong) poke "$copy" "$certificate_at" '\x08\x00\x00\x00' ;;
  esac
  # A changed byte changes the sum: keep the checksum right where the case is not about it.
  [ "$case" = checksum-zero ] || "$source/cmake/WritePeChecksum.sh" "$copy"
  if output=$("$check" "$copy" "$rebased" "$map" "$source" "$binary" 2>&1); then
    echo "$case: the checks passed the spoilt image" >&2
    failures=$((failures + 1))
  elif ! grep -q -F -- "$expected" <<<"$output"; then
    echo "$case: failed with \"$output\" instead of \"$expected\"" >&2
    failures=$((failures + 1))
  else
    echo "$case: $output"
  fi
done <<'CASES'
checksum-zero|the PE checksum 0 is not the file's
bytes-after-the-certificate|the certificate table does not end the file
certificate-type-wrong|the certificate is not a revision 2.0 PKCS #7 one
certificate-length-wrong|the certificate's length 8 does not fill its table
CASES
[ "$failures" -eq 0 ]
