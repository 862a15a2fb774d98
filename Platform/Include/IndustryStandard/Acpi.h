// The ACPI structures through which firmware hands tables to the OS, written from the public
// ACPI specification (section 5.2, "ACPI System Description Tables"): the root system description
// pointer, the common table header and the extended system description table.
#ifndef PLATFORM_INDUSTRY_STANDARD_ACPI_H_
#define PLATFORM_INDUSTRY_STANDARD_ACPI_H_

#include <Uefi.h>

// Tables are byte streams: the OS reads them at any address, so no padding may enter.
#pragma pack(push, 1)

// "RSD PTR " as a little-endian 64-bit value.
#define EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_SIGNATURE 0x2052545020445352ULL
// Revision 2 and later carry Length, XsdtAddress and the extended checksum.
#define EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER_REVISION 2

typedef struct {
  UINT64 Signature;
  UINT8 Checksum;  // the first 20 bytes sum to 0
  UINT8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
  UINT32 Length;  // of the whole structure, 36 from revision 2 on
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;  // all Length bytes sum to 0
  UINT8 Reserved[3];
} EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, Checksum) == 8, "Checksum at 8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, Revision) == 15, "Revision at 15");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, RsdtAddress) == 16, "RSDT at 16");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, Length) == 20, "Length at 20");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress) == 24, "XSDT at 24");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, ExtendedChecksum) == 32,
                   "ExtendedChecksum at 32");
UEFI_STATIC_ASSERT(sizeof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36, "36 bytes");

// The header every system description table starts with; Length covers the header too.
typedef struct {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;  // all Length bytes of the table sum to 0
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
} EFI_ACPI_DESCRIPTION_HEADER;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Length) == 4, "Length at 4");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Revision) == 8, "Revision at 8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9, "Checksum at 9");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemId) == 10, "OemId at 10");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16, "OemTableId at 16");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemRevision) == 24, "OemRevision at 24");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, CreatorId) == 28, "CreatorId at 28");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32, "CreatorRevision at 32");
UEFI_STATIC_ASSERT(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36, "36 bytes");

#pragma pack(pop)

// Four-character table signatures as the little-endian UINT32 the header holds.
#define EFI_ACPI_SIGNATURE_32(A, B, C, D) ((UINT32)(A) | ((UINT32)(B) << 8) | ((UINT32)(C) << 16) | ((UINT32)(D) << 24))
#define EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE EFI_ACPI_SIGNATURE_32('X', 'S', 'D', 'T')

// The XSDT is the header followed by 64-bit physical addresses of the other tables. They start at
// offset 36 and so are not 8-byte aligned: read them as bytes.
#define EFI_ACPI_XSDT_ENTRY_SIZE 8

#endif  // PLATFORM_INDUSTRY_STANDARD_ACPI_H_
