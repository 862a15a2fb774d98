#!/usr/bin/env bash
# Makes the images the Secure Boot scenarios boot, in the bench's build folder: each --image NAME
# signed with Debian's test key (the one OVMF_VARS_4M.snakeoil.fd enrolls in db), through the
# build's own signing (cmake/SignEfiImage.sh, and with --check the image checks), and the copies
# made to be refused:
#   NAME.signed.efi             signed with the test key
#   NAME.unsigned.efi           the image as built
#   NAME.tampered.efi           signed, then the first byte of its first section changed
#   NAME.other-key.efi          signed with a key that is not in db, made here as a user makes one
#                               (Commands/make-key.sh)
#   NAME.signature-removed.efi  signed, then the signature taken off with sbattach --remove
#   other-key/db.cer            its certificate in DER, as setup screens take it (Commands/make-der.sh)
#   other-key/db.auth           the other key's certificate as an update that appends it to db,
#                               signed with the test key as KEK (Commands/make-db-update.sh)
#
#   make-images.sh --source REPOSITORY --binary BINARY_DIR --out DIR --key KEY --certificate CERT
#                  --passphrase-file FILE (--image NAME=IMAGE [--check REBASED,MAP])...
#
# A --check after an --image applies to it: IMAGE is a driver whose PDB lies beside it.
set -euo pipefail
export LC_ALL=C

source= binary= out= key= certificate= passphrase_file= names=() images=() checks=()
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "make-images.sh: $1 needs a value" >&2; exit 2; }
  case "$1" in
    --source) source=$2 ;;
    --binary) binary=$2 ;;
    --out) out=$2 ;;
    --key) key=$2 ;;
    --certificate) certificate=$2 ;;
    --passphrase-file) passphrase_file=$2 ;;
    --image) names+=("${2%%=*}") images+=("${2#*=}") checks+=("") ;;
    --check) [ "${#names[@]}" -gt 0 ] || { echo "make-images.sh: --check before any --image" >&2; exit 2; }
      checks[-1]=$2 ;;
    *) echo "make-images.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
for required in source binary out key certificate passphrase_file; do
  [ -n "${!required}" ] || { echo "make-images.sh: --${required//_/-} is required" >&2; exit 2; }
done
[ "${#names[@]}" -gt 0 ] || { echo "make-images.sh: no --image" >&2; exit 2; }
key=$(realpath "$key") certificate=$(realpath "$certificate") passphrase_file=$(realpath "$passphrase_file")

"$source/Tests/Bench/install-packages.sh" sbsigntool efitools openssl
rm -rf "$out"
mkdir -p "$out/other-key"

# A key and certificate that db does not hold, made with the command users are shown, and the
# update that appends its certificate to db, signed with the KEK (the test key), made with the
# commands users are shown: the test key opened into a file only this run can read, deleted at once.
(cd "$out/other-key" && bash -e "$source/Tests/Bench/SecureBoot/Commands/make-key.sh" 2>/dev/null)
(cd "$out/other-key" && bash -e "$source/Tests/Bench/SecureBoot/Commands/make-der.sh")
openssl x509 -inform der -in "$out/other-key/db.cer" -noout || { echo "make-images.sh: no DER certificate made" >&2; exit 1; }
(
  cd "$out/other-key"
  trap 'rm -f KEK.key' EXIT
  cp "$certificate" KEK.pem
  (umask 077 && openssl pkey -in "$key" -passin "file:$passphrase_file" -out KEK.key </dev/null)
  bash -e "$source/Tests/Bench/SecureBoot/Commands/make-db-update.sh" >/dev/null
)
[ -s "$out/other-key/db.auth" ] && [ ! -e "$out/other-key/KEK.key" ] ||
  { echo "make-images.sh: no db update made, or the opened test key left behind" >&2; exit 1; }

sign() {  # IMAGE OUTPUT KEY CERTIFICATE [--passphrase-file FILE] [--check ...]
  local image=$1 output=$2 signing_key=$3 signing_certificate=$4
  shift 4
  "$source/cmake/SignEfiImage.sh" --key "$signing_key" --certificate "$signing_certificate" --output "$output" "$@" "$image"
}

for index in "${!names[@]}"; do
  name=${names[$index]} image=${images[$index]}
  [ -f "$image" ] || { echo "make-images.sh: no image $image (build it first)" >&2; exit 2; }
  check=()
  if [ -n "${checks[$index]}" ]; then
    # The image checks find the PDB beside the image, as a debugger does.
    cp "${image%.efi}.pdb" "$out/$name.pdb"
    check=(--check "${checks[$index]%%,*}" "${checks[$index]#*,}" "$source" "$binary")
  fi
  sign "$image" "$out/$name.signed.efi" "$key" "$certificate" --passphrase-file "$passphrase_file" "${check[@]}"
  cp "$image" "$out/$name.unsigned.efi"
  sign "$image" "$out/$name.other-key.efi" "$out/other-key/db.key" "$out/other-key/db.pem"

  cp "$out/$name.signed.efi" "$out/$name.signature-removed.efi"
  sbattach --remove "$out/$name.signature-removed.efi"

  # One bit of the first code byte: the signature still there, the hash no longer its own.
  cp "$out/$name.signed.efi" "$out/$name.tampered.efi"
  first=$(llvm-readobj --sections "$image" | awk '$1 == "PointerToRawData:" { print $2; exit }')
  byte=$(od -An -tu1 -j $((first)) -N 1 "$image" | tr -d ' ')
  printf "$(printf '\\x%02x' $((byte ^ 1)))" | dd of="$out/$name.tampered.efi" bs=1 seek=$((first)) count=1 conv=notrunc status=none
  cmp -s "$out/$name.tampered.efi" "$out/$name.signed.efi" && { echo "make-images.sh: $name: tampering changed nothing" >&2; exit 1; }
  echo "make-images.sh: $name: signed, unsigned, tampered at $first, other key, signature removed"
done
