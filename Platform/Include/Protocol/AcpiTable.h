// EFI_ACPI_TABLE_PROTOCOL, written from the public UEFI specification ("ACPI Table Protocol"):
// the firmware's service that copies a table into ACPI memory and links it from the XSDT.
#ifndef PLATFORM_PROTOCOL_ACPI_TABLE_H_
#define PLATFORM_PROTOCOL_ACPI_TABLE_H_

#include <Uefi.h>

#define EFI_ACPI_TABLE_PROTOCOL_GUID                                               \
  {                                                                                \
    0xFFE06BDD, 0x6107, 0x46A6, { 0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C } \
  }

typedef struct EFI_ACPI_TABLE_PROTOCOL EFI_ACPI_TABLE_PROTOCOL;

// EFIAPI. Copies the table of AcpiTableBufferSize bytes (its header's Length) into memory of the
// firmware's choice, links it from the system description tables and returns a key for
// UninstallAcpiTable. The caller's buffer may be reused at once.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This, VOID *AcpiTableBuffer,
                                                              UINTN AcpiTableBufferSize, UINTN *TableKey);
// EFIAPI. Removes the table installed under TableKey.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This, UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};
UEFI_STATIC_ASSERT(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 16, "two members");

UEFI_C_BEGIN
extern EFI_GUID gEfiAcpiTableProtocolGuid;
UEFI_C_END

#endif  // PLATFORM_PROTOCOL_ACPI_TABLE_H_
