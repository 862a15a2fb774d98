#!/usr/bin/env bash
# One case of the firmware build with a signing key, built for real from REPOSITORY in WORK (the
# sample client's signed image, the smallest the signing makes): either it signs, and the image
# verifies against the certificate, or the configuration or the build stops with a message that
# names the file at fault, and leaves no signed image and no opened key behind.
#   check-signing-build.sh CASE REPOSITORY WORK
set -euo pipefail
export LC_ALL=C
case_name=${1:?usage: check-signing-build.sh CASE REPOSITORY WORK} source=${2:?} work=${3:?}

rm -rf "$work"
mkdir -p "$work/keys"
keys=$work/keys
make_key() {  # NAME: NAME.key (not encrypted) and NAME.pem
  openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=Zelmo signing test $1/" \
    -keyout "$keys/$1.key" -out "$keys/$1.pem" 2>/dev/null
}
make_key good
make_key other
printf 'a passphrase\n' >"$keys/right.passphrase"
printf 'not the passphrase\n' >"$keys/wrong.passphrase"
: >"$keys/empty.passphrase"
openssl pkey -in "$keys/good.key" -aes256 -passout "file:$keys/right.passphrase" -out "$keys/encrypted.key"
printf 'neither a key nor a certificate\n' >"$keys/text.pem"

# CASE: the settings, and the message (a fixed string) that must name the file, or "signs".
expect=
case "$case_name" in
  key-missing) settings=(KEY="$keys/none.key" CERTIFICATE="$keys/good.pem")
    expect="ZELMO_SIGNING_KEY: no file $keys/none.key" ;;
  certificate-missing) settings=(KEY="$keys/good.key" CERTIFICATE="$keys/none.pem")
    expect="ZELMO_SIGNING_CERTIFICATE: no file $keys/none.pem" ;;
  certificate-not-given) settings=(KEY="$keys/good.key")
    expect="Signing needs both ZELMO_SIGNING_KEY and ZELMO_SIGNING_CERTIFICATE" ;;
  passphrase-file-missing) settings=(KEY="$keys/encrypted.key" CERTIFICATE="$keys/good.pem" PASSPHRASE_FILE="$keys/none")
    expect="ZELMO_SIGNING_PASSPHRASE_FILE: no file $keys/none" ;;
  passphrase-not-given) settings=(KEY="$keys/encrypted.key" CERTIFICATE="$keys/good.pem")
    expect="SignEfiImage: $keys/encrypted.key: the key is encrypted and no passphrase file is given" ;;
  passphrase-empty) settings=(KEY="$keys/encrypted.key" CERTIFICATE="$keys/good.pem" PASSPHRASE_FILE="$keys/empty.passphrase")
    expect="SignEfiImage: $keys/empty.passphrase: cannot read the passphrase for $keys/encrypted.key" ;;
  passphrase-wrong) settings=(KEY="$keys/encrypted.key" CERTIFICATE="$keys/good.pem" PASSPHRASE_FILE="$keys/wrong.passphrase")
    expect="SignEfiImage: $keys/encrypted.key: the passphrase in $keys/wrong.passphrase does not open the key" ;;
  certificate-of-another-key) settings=(KEY="$keys/good.key" CERTIFICATE="$keys/other.pem")
    expect="SignEfiImage: $keys/other.pem: not the certificate of the key $keys/good.key" ;;
  key-not-a-key) settings=(KEY="$keys/text.pem" CERTIFICATE="$keys/good.pem")
    expect="SignEfiImage: $keys/text.pem: not a PEM private key" ;;
  certificate-not-a-certificate) settings=(KEY="$keys/good.key" CERTIFICATE="$keys/text.pem")
    expect="SignEfiImage: $keys/text.pem: not a PEM certificate" ;;
  plain-key) settings=(KEY="$keys/good.key" CERTIFICATE="$keys/good.pem") ;;
  encrypted-key) settings=(KEY="$keys/encrypted.key" CERTIFICATE="$keys/good.pem" PASSPHRASE_FILE="$keys/right.passphrase") ;;
  # A build that signed once, then is given a certificate of another key: the older signed image
  # goes too, so that nothing signed by the build is left that this key would not have made.
  older-image-removed) settings=(KEY="$keys/good.key" CERTIFICATE="$keys/other.pem")
    expect="SignEfiImage: $keys/other.pem: not the certificate of the key $keys/good.key" ;;
  *) echo "check-signing-build.sh: no case $case_name" >&2; exit 2 ;;
esac

build=$work/build
signed=$build/Application/ZelmoSampleClient.signed.efi
configure_and_build() {  # SETTING=VALUE...
  local options=() setting
  for setting in "$@"; do options+=("-DZELMO_SIGNING_$setting"); done
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source/cmake/X64Uefi.cmake" \
    -DZELMO_TARGET=firmware -DCMAKE_BUILD_TYPE=MinSizeRel -DZELMO_BENCH_SCENARIOS=OFF \
    -UZELMO_SIGNING_PASSPHRASE_FILE "${options[@]}" &&
    cmake --build "$build" --target SignZelmoSampleClient
}

if [ "$case_name" = older-image-removed ]; then
  configure_and_build KEY="$keys/good.key" CERTIFICATE="$keys/good.pem" >"$work/first.log" 2>&1 ||
    { cat "$work/first.log"; echo "check-signing-build.sh: the first, good build failed" >&2; exit 1; }
  [ -f "$signed" ] || { echo "check-signing-build.sh: the first build signed nothing" >&2; exit 1; }
fi

set +e
configure_and_build "${settings[@]}" >"$work/build.log" 2>&1
status=$?
set -e
failures=0
fail() { echo "check-signing-build.sh: $case_name: $1" >&2; failures=$((failures + 1)); }
leftovers=$(find "$build" -name '.signing-key.*' 2>/dev/null)
[ -z "$leftovers" ] || fail "an opened key is left behind: $leftovers"
if [ -z "$expect" ]; then
  [ "$status" -eq 0 ] || fail "the build failed (status $status)"
  [ -f "$signed" ] || fail "no signed image $signed"
  [ ! -f "$signed" ] || sbverify --cert "$keys/good.pem" "$signed" >/dev/null 2>&1 || fail "the signed image does not verify"
  ! grep -q -F "a passphrase" "$work/build.log" || fail "the passphrase appears in the build's output"
else
  [ "$status" -ne 0 ] || fail "the build went on"
  # CMake wraps its messages' lines: compare with every run of blanks and line ends as one blank.
  tr -s ' \n' '  ' <"$work/build.log" | grep -q -F -- "$expect" || fail "no message \"$expect\""
  [ ! -f "$signed" ] || fail "a signed image is left behind: $signed"
fi
if [ "$failures" -ne 0 ]; then
  echo "--- the build's output" >&2
  cat "$work/build.log" >&2
  exit 1
fi
echo "signing build, $case_name: ${expect:-signed and verified}"
