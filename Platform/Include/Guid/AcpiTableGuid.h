// The configuration-table GUID under which firmware publishes the ACPI 2.0 and later RSDP
// (UEFI specification, "EFI Configuration Table").
#ifndef PLATFORM_GUID_ACPI_TABLE_GUID_H_
#define PLATFORM_GUID_ACPI_TABLE_GUID_H_

#include <Uefi.h>

#define EFI_ACPI_20_TABLE_GUID                                                     \
  {                                                                                \
    0x8868E871, 0xE4F1, 0x11D3, { 0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81 } \
  }

UEFI_C_BEGIN
extern EFI_GUID gEfiAcpi20TableGuid;
UEFI_C_END

#endif  // PLATFORM_GUID_ACPI_TABLE_GUID_H_
