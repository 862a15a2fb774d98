#!/usr/bin/env bash
# Signs one EFI image for Secure Boot with sbsign (Debian package sbsigntool), checks the result
# with sbverify against the certificate, and with --check also through cmake/CheckEfiImage.sh.
#
#   SignEfiImage.sh --key KEY --certificate CERTIFICATE [--passphrase-file FILE]
#                   --output SIGNED [--check REBASED MAP SOURCE_DIR BINARY_DIR] IMAGE
#
# KEY and CERTIFICATE are PEM files. An encrypted KEY needs FILE, whose first line is its
# passphrase: sbsign cannot ask for one, so the key is opened with openssl into a file of its own
# in a folder only the caller can read, next to SIGNED, and that file is deleted as soon as the
# image is signed, whatever the outcome; the passphrase itself goes to openssl as a file, never
# on a command line. Any fault stops with "SignEfiImage: FILE: what is wrong" and exit status 1,
# and leaves no SIGNED behind, not even an older one.
set -euo pipefail
export LC_ALL=C

key= certificate= passphrase_file= output= check=() image=
while [ $# -gt 0 ]; do
  case "$1" in
    --key | --certificate | --passphrase-file | --output)
      [ $# -ge 2 ] || { echo "SignEfiImage: $1 needs a value" >&2; exit 2; }
      name=${1#--}
      printf -v "${name//-/_}" '%s' "$2"
      shift 2 ;;
    --check)
      [ $# -ge 5 ] || { echo "SignEfiImage: --check needs REBASED MAP SOURCE_DIR BINARY_DIR" >&2; exit 2; }
      check=("$2" "$3" "$4" "$5")
      shift 5 ;;
    -*) echo "SignEfiImage: unknown argument $1" >&2; exit 2 ;;
    *) [ -z "$image" ] || { echo "SignEfiImage: one IMAGE only" >&2; exit 2; }; image=$1; shift ;;
  esac
done
for required in key certificate output image; do
  [ -n "${!required}" ] || { echo "SignEfiImage: --$required is required" >&2; exit 2; }
done

fail() {
  echo "SignEfiImage: $1: $2" >&2
  exit 1
}

rm -f "$output"
private=
signed_ok=0
cleanup() {
  [ -z "$private" ] || rm -rf "$private"
  [ "$signed_ok" -eq 1 ] || rm -f "$output"
}
trap cleanup EXIT

for tool in sbsign sbverify openssl; do
  command -v "$tool" >/dev/null || fail "$tool" "not installed (Debian packages sbsigntool and openssl)"
done
[ -f "$image" ] || fail "$image" "no such image"
[ -f "$key" ] && [ -r "$key" ] || fail "$key" "cannot read the signing key"
[ -f "$certificate" ] && [ -r "$certificate" ] || fail "$certificate" "cannot read the signing certificate"
openssl x509 -in "$certificate" -noout </dev/null 2>/dev/null || fail "$certificate" "not a PEM certificate"

private=$(mktemp -d "$(dirname "$output")/.signing-key.XXXXXX")
plain=$key
if grep -q -E '^-----BEGIN ENCRYPTED PRIVATE KEY-----$|^Proc-Type: 4,ENCRYPTED$' "$key"; then
  [ -n "$passphrase_file" ] ||
    fail "$key" "the key is encrypted and no passphrase file is given (ZELMO_SIGNING_PASSPHRASE_FILE)"
  [ -f "$passphrase_file" ] && [ -r "$passphrase_file" ] && [ -s "$passphrase_file" ] ||
    fail "$passphrase_file" "cannot read the passphrase for $key"
  plain=$private/key.pem
  (umask 077 && openssl pkey -in "$key" -passin "file:$passphrase_file" -out "$plain" </dev/null 2>/dev/null) ||
    fail "$key" "the passphrase in $passphrase_file does not open the key"
else
  openssl pkey -in "$key" -noout </dev/null 2>/dev/null || fail "$key" "not a PEM private key"
fi

# The certificate must carry the key's public half, or every image it signs is refused.
[ "$(openssl x509 -in "$certificate" -noout -pubkey)" = "$(openssl pkey -in "$plain" -pubout)" ] ||
  fail "$certificate" "not the certificate of the key $key"

unfinished=$private/signed.efi
messages=$(sbsign --key "$plain" --cert "$certificate" --output "$unfinished" "$image" 2>&1 </dev/null) ||
  fail "$image" "sbsign failed: $messages"
rm -f "$private/key.pem"
messages=$(sbverify --cert "$certificate" "$unfinished" 2>&1 </dev/null) ||
  fail "$image" "the signed image does not verify against $certificate: $messages"
mv "$unfinished" "$output"
if [ "${#check[@]}" -gt 0 ]; then
  "$(dirname "$0")/CheckEfiImage.sh" "$output" "${check[@]}" || exit 1
fi
signed_ok=1
