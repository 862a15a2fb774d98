#!/usr/bin/env bash
# Checks the driver image the firmware build produced, and fails the build when one property is
# off: PE32+ for x64, EFI boot service driver, entered at _ModuleEntryPoint, importing nothing,
# NX-compatible, no section both writable and executable, sections 4 KiB aligned, relocatable with
# a base relocation for every absolute address, one CodeView debug entry that names the PDB lying
# next to the image by its file name alone, its PE checksum right, and no build-machine path
# inside.
#
#   CheckEfiImage.sh IMAGE REBASED MAP SOURCE_DIR BINARY_DIR
#
# REBASED is the same image linked at another base and MAP the linker map of IMAGE. IMAGE may be
# signed (NAME.signed.efi, by cmake/SignEfiImage.sh): its one attribute certificate must then
# close the file, and the rest of the checks hold for what remains without it (sbattach
# --remove), which is the unsigned image. Needs llvm-readobj (Debian package llvm), cmp, awk and
# grep, and for a signed image sbattach (sbsigntool).
set -euo pipefail
export LC_ALL=C

image=$1 rebased=$2 map=$3 source_dir=$4 binary_dir=$5
fail() {
  echo "CheckEfiImage: $(basename "$image"): $*" >&2
  exit 1
}
here=$(cd "$(dirname "$0")" && pwd)

headers=$(llvm-readobj --file-headers --sections "$image")
# First value of a "Key: value" line.
field() { awk -v Key="$1:" '$1 == Key { print $2; exit }' <<<"$headers"; }
has() { grep -qF -- "$1" <<<"$headers"; }

[ "$(field Magic)" = 0x20B ] || fail "not a PE32+ image"
has "Machine: IMAGE_FILE_MACHINE_AMD64" || fail "not an x64 image"
has "Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER (0xB)" || fail "subsystem is not 11 (EFI boot service driver)"
has "IMAGE_DLL_CHARACTERISTICS_NX_COMPAT" || fail "NX-compatible flag not set"
has "IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE" || fail "not marked relocatable"
! has "IMAGE_FILE_RELOCS_STRIPPED" || fail "base relocations stripped"
[ "$(field SectionAlignment)" = 4096 ] || fail "section alignment is not 4 KiB"
for directory in ImportTable IAT DelayImportDescriptor; do
  [ "$(field "${directory}RVA")" = 0x0 ] && [ "$(field "${directory}Size")" = 0x0 ] || fail "has imports ($directory)"
done

# lld-link leaves the checksum 0; the build writes it (WritePeChecksum.sh), and sbsign writes that
# of the signed file.
pe=$(field AddressOfNewExeHeader)
checksum=$(od -An -tu4 -j $((pe + 24 + 64)) -N 4 "$image" | tr -d ' ')
[ "$checksum" -eq $(("$("$here/WritePeChecksum.sh" --print "$image")")) ] || fail "the PE checksum $checksum is not the file's"

# A signed image: one WIN_CERTIFICATE (revision 2.0, PKCS #7 signed data) from the end of the
# sections, 8-byte aligned, to the end of the file; its file offset is what the directory calls
# an RVA. The other checks read the image without it.
unsigned=$image
certificate_at=$(field CertificateTableRVA)
certificate_size=$(field CertificateTableSize)
if [ "$((certificate_size))" -ne 0 ]; then
  [ $((certificate_at % 8)) -eq 0 ] || fail "the certificate table at $certificate_at is not 8-byte aligned"
  [ $((certificate_at + certificate_size)) -eq "$(stat -c %s "$image")" ] || fail "the certificate table does not end the file"
  length=$(od -An -tu4 -j $((certificate_at)) -N 4 "$image" | tr -d ' ')
  kind=$(od -An -tx2 -j $((certificate_at + 4)) -N 4 "$image" | tr -d ' ')
  [ "$kind" = 02000002 ] || fail "the certificate is not a revision 2.0 PKCS #7 one (revision and type $kind)"
  [ $(((length + 7) / 8 * 8)) -eq $((certificate_size)) ] || fail "the certificate's length $length does not fill its table"
  unsigned=$(mktemp "${TMPDIR:-/tmp}/CheckEfiImage.XXXXXX")
  trap 'rm -f "$unsigned"' EXIT
  cp "$image" "$unsigned"
  sbattach --remove "$unsigned" >/dev/null || fail "sbattach cannot remove the signature"
fi

image_base=$(field ImageBase)
entry=$(field AddressOfEntryPoint)
glue=$(awk '$2 == "_ModuleEntryPoint" { print $3; exit }' "$map")
[ -n "$glue" ] || fail "_ModuleEntryPoint not in the linker map"
[ $((16#$glue - image_base)) -eq $((entry)) ] || fail "entry point $entry is not _ModuleEntryPoint"

# What a debugger finds the image's symbols by: one CodeView (RSDS) record naming the PDB that lies
# next to the image, by file name only, so that no build-machine path enters the image.
debug=$(llvm-readobj --coff-debug-directory "$image")
codeview=$(awk '$1 == "Type:" && $2 == "CodeView" { n++ } END { print n + 0 }' <<<"$debug")
[ "$codeview" -eq 1 ] || fail "$codeview CodeView debug entries instead of one"
grep -q 'PDBSignature: 0x53445352$' <<<"$debug" || fail "the CodeView debug entry is not an RSDS record"
pdb=$(awk '$1 == "PDBFileName:" { sub(/^[^:]*: /, ""); print; exit }' <<<"$debug")
expected_pdb=$(basename "${image%.*}")
expected_pdb=${expected_pdb%.signed}.pdb
[ "$pdb" = "$expected_pdb" ] || fail "the debug entry names the PDB '$pdb' instead of the file name $expected_pdb"
[ -f "$(dirname "$image")/$pdb" ] || fail "no $pdb next to the image"
codeview_raw=$(awk '$1 == "Type:" { type = $2 } $1 == "PointerToRawData:" && type == "CodeView" { print $2; exit }' <<<"$debug")

# Sections: "name va raw_size raw_pointer characteristics", all hexadecimal but the size.
sections=$(awk '
  $1 == "Name:" { name = $2 }
  $1 == "VirtualAddress:" { va = $2 }
  $1 == "RawDataSize:" { size = $2 }
  $1 == "PointerToRawData:" { raw = $2 }
  $1 == "Characteristics" && name != "" { print name, va, size, raw, substr($3, 2, length($3) - 2); name = "" }
' <<<"$headers")
[ -n "$sections" ] || fail "no sections"
while read -r name va size raw flags; do
  [ $((va % 4096)) -eq 0 ] || fail "section $name at $va is not 4 KiB aligned"
  [ "$unsigned" = "$image" ] || [ $((raw + size)) -le $((certificate_at)) ] ||
    fail "the certificate table at $certificate_at overlaps section $name"
  if [ $((flags & 0x20000000)) -ne 0 ] && [ $((flags & 0x80000000)) -ne 0 ]; then
    fail "section $name is both writable and executable"
  fi
done <<<"$sections"

# Every byte that differs between the two links must be one the loader rewrites: a base
# relocation's target, the image base, or what /Brepro derives from the contents: the time stamps
# and the PDB's identifier in the CodeView record, and the checksum over all of them.
[ "$(stat -c %s "$unsigned")" = "$(stat -c %s "$rebased")" ] || fail "the rebased link differs in size"
rebased_base=$(llvm-readobj --file-headers "$rebased" | awk '$1 == "ImageBase:" { print $2; exit }')
[ "$rebased_base" != "$image_base" ] || fail "the rebased link has the same base"
debug_rva=$(field DebugRVA)
debug_size=$(field DebugSize)
uncovered=$(
  {
    awk '{ print "section", $0 }' <<<"$sections"
    llvm-readobj --coff-basereloc "$image" | awk '$1 == "Type:" { type = $2 } $1 == "Address:" { print "reloc", type, $2 }'
    echo "fixed $((pe + 8)) 4"             # COFF TimeDateStamp
    echo "fixed $((pe + 24 + 24)) 8"       # optional header ImageBase
    echo "fixed $((pe + 24 + 64)) 4"       # optional header CheckSum
    echo "debug $debug_rva $debug_size"    # each entry's TimeDateStamp
    echo "fixed $((codeview_raw + 4)) 16"  # the PDB's GUID, after "RSDS"
    cmp -l "$unsigned" "$rebased" | awk '{ print "diff", $1 - 1 }' || true
  } | awk '
    BEGIN { n = 0 }  # a subscript made of an unset variable is "", where no lookup by number finds it
    function hex(s,   i, v) {  # mawk has no strtonum
      s = tolower(s); sub(/^0x/, "", s); v = 0
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return v
    }
    function offset(rva,   i) {
      for (i = 0; i < n; i++) if (rva >= va[i] && rva < va[i] + size[i]) return rva - va[i] + raw[i]
      return -1
    }
    $1 == "section" { va[n] = hex($3); size[n] = $4 + 0; raw[n] = hex($5); n++; next }
    $1 == "reloc" {
      width = $2 == "DIR64" ? 8 : $2 == "HIGHLOW" ? 4 : 0
      at = offset(hex($3)); for (b = 0; b < width; b++) covered[at + b] = 1; next
    }
    $1 == "fixed" { for (b = 0; b < $3; b++) covered[$2 + b] = 1; next }
    $1 == "debug" && hex($3) > 0 {
      at = offset(hex($2)); for (e = 0; e < hex($3); e += 28) for (b = 4; b < 8; b++) covered[at + e + b] = 1; next
    }
    $1 == "diff" { diffs++; if (!($2 in covered)) printf "0x%X ", $2 }
    END { if (diffs == 0) print "none-differ" }
  '
)
[ "$uncovered" != "none-differ" ] || fail "the two links are identical: the rebase proves nothing"
[ -z "$uncovered" ] || fail "absolute addresses without a base relocation at file offsets $uncovered"

# No path of the machine that built it; every file name an assertion can print is the
# repository's own.
for path in "$source_dir" "$binary_dir"; do
  ! grep -qaF -- "$path" "$unsigned" || fail "holds the build-machine path $path"
done
names=$(grep -aoE '[[:alnum:]_./-]+\.(cpp|c|h)' "$unsigned" | sort -u)
[ -n "$names" ] || fail "no source file names: assertion lines would name nothing"
while read -r name; do
  case "$name" in
    /*) fail "holds the absolute file name $name" ;;
  esac
  [ -f "$source_dir/$name" ] || fail "holds $name, which is not a file of the repository"
done <<<"$names"
