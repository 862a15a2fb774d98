// How a module's image becomes a file of a firmware volume (PI specification, volume 3): the file
// GUID that names it in the volume, the name and version that its USER_INTERFACE and VERSION
// sections carry, and what its DXE_DEPEX section requires before the DXE dispatcher may start it.
// Each module writes its record once, as kFirmwareFile in its ModuleConfiguration.h; the build
// reads the same lines there (cmake/ZelmoFirmwareFile.cmake) to write the .ffsinfo beside the
// image, which zelmo-fwimage reads when it puts the image into a firmware volume.
#ifndef ZELMO_FIRMWARE_FILE_CONFIGURATION_H_
#define ZELMO_FIRMWARE_FILE_CONFIGURATION_H_

#include <Uefi.h>

struct FIRMWARE_FILE_CONFIG {
  const CHAR8 *FileGuid;  // registry format, upper-case hexadecimal digits: 8-4-4-4-12
  const CHAR8 *UiName;    // printable ASCII without spaces, at most kFirmwareFileTextLimit characters
  const CHAR8 *Version;   // printable ASCII without spaces, at most kFirmwareFileTextLimit characters
  // "TRUE", or the GUIDs of the protocols that must all be installed, one space between two.
  const CHAR8 *Depex;
};

// Text the build writes into a line of the .ffsinfo and the image tool into a section: kept
// short and free of spaces so that neither has to quote it.
inline constexpr UINTN kFirmwareFileTextLimit = 64;

// What is wrong with a record, the first fault found.
enum class FIRMWARE_FILE_FAULT {
  None,
  FileGuidNotRegistryFormat,
  UiNameNotPrintable,
  VersionNotPrintable,
  DepexNotTrueOrGuids,
};

// The length of a registry-format GUID, "8C4F6A1E-1234-4CDE-9ABC-0123456789AB".
inline constexpr UINTN kGuidTextLength = 36;

constexpr bool IsDashPosition(UINTN Index) { return Index == 8 || Index == 13 || Index == 18 || Index == 23; }

constexpr bool IsUpperHexDigit(CHAR8 Character) {
  return (Character >= '0' && Character <= '9') || (Character >= 'A' && Character <= 'F');
}

constexpr UINT8 HexDigitValue(CHAR8 Character) {
  return static_cast<UINT8>(Character <= '9' ? Character - '0' : Character - 'A' + 10);
}

// Whether Text starts with a registry-format GUID (further characters are the caller's to judge).
constexpr bool StartsWithGuidText(const CHAR8 *Text) {
  for (UINTN Index = 0; Index < kGuidTextLength; Index++) {
    if (Text[Index] == '\0') {
      return false;
    }
    if (IsDashPosition(Index) ? Text[Index] != '-' : !IsUpperHexDigit(Text[Index])) {
      return false;
    }
  }
  return true;
}

// The GUID that registry-format Text, checked with StartsWithGuidText, stands for.
constexpr EFI_GUID GuidFromText(const CHAR8 *Text) {
  UINT8 Bytes[16] = {};
  UINTN Count = 0;
  for (UINTN Index = 0; Index < kGuidTextLength; Index += IsDashPosition(Index) ? 1 : 2) {
    if (IsDashPosition(Index)) {
      continue;
    }
    Bytes[Count++] = static_cast<UINT8>(HexDigitValue(Text[Index]) << 4 | HexDigitValue(Text[Index + 1]));
  }
  EFI_GUID Guid = {};
  Guid.Data1 = static_cast<UINT32>(Bytes[0]) << 24 | static_cast<UINT32>(Bytes[1]) << 16 |
               static_cast<UINT32>(Bytes[2]) << 8 | Bytes[3];
  Guid.Data2 = static_cast<UINT16>(Bytes[4] << 8 | Bytes[5]);
  Guid.Data3 = static_cast<UINT16>(Bytes[6] << 8 | Bytes[7]);
  for (UINTN Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = Bytes[8 + Index];
  }
  return Guid;
}

constexpr bool GuidsEqual(const EFI_GUID &Left, const EFI_GUID &Right) {
  if (Left.Data1 != Right.Data1 || Left.Data2 != Right.Data2 || Left.Data3 != Right.Data3) {
    return false;
  }
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Left.Data4[Index] != Right.Data4[Index]) {
      return false;
    }
  }
  return true;
}

constexpr bool TextEquals(const CHAR8 *Text, const CHAR8 *Expected) {
  UINTN Index = 0;
  for (; Expected[Index] != '\0'; Index++) {
    if (Text[Index] != Expected[Index]) {
      return false;
    }
  }
  return Text[Index] == '\0';
}

constexpr bool IsShortPrintableWord(const CHAR8 *Text) {
  if (Text == NULL || Text[0] == '\0') {
    return false;
  }
  for (UINTN Index = 0; Text[Index] != '\0'; Index++) {
    if (Index == kFirmwareFileTextLimit || Text[Index] <= ' ' || Text[Index] > '~') {
      return false;
    }
  }
  return true;
}

// "TRUE", or one or more GUIDs with exactly one space between two and none around them.
constexpr bool DepexIsTrueOrGuids(const CHAR8 *Depex) {
  if (Depex == NULL) {
    return false;
  }
  if (TextEquals(Depex, "TRUE")) {
    return true;
  }
  for (const CHAR8 *Guid = Depex;; Guid += kGuidTextLength + 1) {
    if (!StartsWithGuidText(Guid)) {
      return false;
    }
    if (Guid[kGuidTextLength] == '\0') {
      return true;
    }
    if (Guid[kGuidTextLength] != ' ') {
      return false;
    }
  }
}

// Whether a usable Depex requires Protocol: the check that a module's depex names the very
// protocol its code looks for.
constexpr bool DepexRequires(const CHAR8 *Depex, const EFI_GUID &Protocol) {
  if (!DepexIsTrueOrGuids(Depex) || TextEquals(Depex, "TRUE")) {
    return false;
  }
  for (const CHAR8 *Guid = Depex;; Guid += kGuidTextLength + 1) {
    if (GuidsEqual(GuidFromText(Guid), Protocol)) {
      return true;
    }
    if (Guid[kGuidTextLength] == '\0') {
      return false;
    }
  }
}

constexpr FIRMWARE_FILE_FAULT FirmwareFileFault(const FIRMWARE_FILE_CONFIG &File) {
  if (File.FileGuid == NULL || !StartsWithGuidText(File.FileGuid) || File.FileGuid[kGuidTextLength] != '\0') {
    return FIRMWARE_FILE_FAULT::FileGuidNotRegistryFormat;
  }
  if (!IsShortPrintableWord(File.UiName)) {
    return FIRMWARE_FILE_FAULT::UiNameNotPrintable;
  }
  if (!IsShortPrintableWord(File.Version)) {
    return FIRMWARE_FILE_FAULT::VersionNotPrintable;
  }
  if (!DepexIsTrueOrGuids(File.Depex)) {
    return FIRMWARE_FILE_FAULT::DepexNotTrueOrGuids;
  }
  return FIRMWARE_FILE_FAULT::None;
}

// Declared, never defined: calling one in a constant expression is the build error, and the
// compiler's note names it.
void kFirmwareFile_FileGuid_is_not_an_upper_case_registry_format_guid();
void kFirmwareFile_UiName_is_empty_long_or_not_printable_without_spaces();
void kFirmwareFile_Version_is_empty_long_or_not_printable_without_spaces();
void kFirmwareFile_Depex_is_neither_TRUE_nor_guids_one_space_apart();

consteval bool FirmwareFileIsUsable(const FIRMWARE_FILE_CONFIG &File) {
  switch (FirmwareFileFault(File)) {
    case FIRMWARE_FILE_FAULT::None:
      break;
    case FIRMWARE_FILE_FAULT::FileGuidNotRegistryFormat:
      kFirmwareFile_FileGuid_is_not_an_upper_case_registry_format_guid();
      break;
    case FIRMWARE_FILE_FAULT::UiNameNotPrintable:
      kFirmwareFile_UiName_is_empty_long_or_not_printable_without_spaces();
      break;
    case FIRMWARE_FILE_FAULT::VersionNotPrintable:
      kFirmwareFile_Version_is_empty_long_or_not_printable_without_spaces();
      break;
    case FIRMWARE_FILE_FAULT::DepexNotTrueOrGuids:
      kFirmwareFile_Depex_is_neither_TRUE_nor_guids_one_space_apart();
      break;
  }
  return true;
}

#endif  // ZELMO_FIRMWARE_FILE_CONFIGURATION_H_
