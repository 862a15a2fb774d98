// The Firmware Performance Data Table and the Firmware Basic Boot Performance Table, written from
// the public ACPI specification (section 5.2.23 of ACPI 6.4, "Firmware Performance Data Table
// (FPDT)"). Every time in these tables is in nanoseconds.
#ifndef PLATFORM_INDUSTRY_STANDARD_FIRMWARE_PERFORMANCE_TABLE_H_
#define PLATFORM_INDUSTRY_STANDARD_FIRMWARE_PERFORMANCE_TABLE_H_

#include <IndustryStandard/Acpi.h>

#pragma pack(push, 1)

#define EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE_SIGNATURE EFI_ACPI_SIGNATURE_32('F', 'P', 'D', 'T')
#define EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE_REVISION 1

// Every performance record, in the FPDT and in the tables it points to, starts with this. Length
// covers the header, and a reader steps from one record to the next by it.
typedef struct {
  UINT16 Type;
  UINT8 Length;
  UINT8 Revision;
} EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER;
UEFI_STATIC_ASSERT(sizeof(EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER) == 4, "4 bytes");

// Record types in the FPDT itself.
#define EFI_ACPI_FPDT_RECORD_TYPE_FIRMWARE_BASIC_BOOT_POINTER 0x0000
#define EFI_ACPI_FPDT_RECORD_TYPE_S3_PERFORMANCE_TABLE_POINTER 0x0001

// Record types in the tables the FPDT points to (runtime performance records).
#define EFI_ACPI_FPDT_RUNTIME_RECORD_TYPE_S3_RESUME 0x0000
#define EFI_ACPI_FPDT_RUNTIME_RECORD_TYPE_S3_SUSPEND 0x0001
#define EFI_ACPI_FPDT_RUNTIME_RECORD_TYPE_FIRMWARE_BASIC_BOOT 0x0002
// The range that the table of runtime performance record types reserves for the platform
// firmware vendor.
#define EFI_ACPI_FPDT_RUNTIME_RECORD_TYPE_FIRMWARE_VENDOR_FIRST 0x3000
#define EFI_ACPI_FPDT_RUNTIME_RECORD_TYPE_FIRMWARE_VENDOR_LAST 0x3FFF

// The FPDT's record that points to the Firmware Basic Boot Performance Table.
#define EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_POINTER_RECORD_LENGTH 16
#define EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_POINTER_RECORD_REVISION 1
typedef struct {
  EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER Header;
  UINT32 Reserved;
  UINT64 BootPerformanceTablePointer;  // physical address of the FBPT
} EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_POINTER_RECORD;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_POINTER_RECORD, BootPerformanceTablePointer) == 8,
                   "pointer at 8");
UEFI_STATIC_ASSERT(sizeof(EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_POINTER_RECORD) ==
                       EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_POINTER_RECORD_LENGTH,
                   "16 bytes");

// An FPDT with exactly one record, the pointer to the FBPT: the whole table is 52 bytes.
typedef struct {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_POINTER_RECORD BootPointer;
} EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE, BootPointer) == 36, "record at 36");
UEFI_STATIC_ASSERT(sizeof(EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE) == 52, "52 bytes");

// The FBPT: a signature and the length of the table, header included, then its records. Linux
// steps through the records up to Length and drops the whole table at a record of length 0, so
// Length must end exactly at the last record.
#define EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE_SIGNATURE EFI_ACPI_SIGNATURE_32('F', 'B', 'P', 'T')
typedef struct {
  UINT32 Signature;
  UINT32 Length;
} EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE_HEADER;
UEFI_STATIC_ASSERT(sizeof(EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE_HEADER) == 8, "8 bytes");

// The basic boot performance record. A time of 0 means "not known".
#define EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD_LENGTH 48
#define EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD_REVISION 2
typedef struct {
  EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER Header;
  UINT32 Reserved;
  UINT64 ResetEnd;                 // the beginning of firmware image execution
  UINT64 OsLoaderLoadImageStart;   // the start of the OS loader's LoadImage
  UINT64 OsLoaderStartImageStart;  // the start of the OS loader's StartImage
  UINT64 ExitBootServicesEntry;    // the OS loader's call of ExitBootServices
  UINT64 ExitBootServicesExit;     // ExitBootServices returning to the OS loader
} EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD, ResetEnd) == 8, "ResetEnd at 8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD, OsLoaderLoadImageStart) == 16,
                   "OsLoaderLoadImageStart at 16");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD, OsLoaderStartImageStart) == 24,
                   "OsLoaderStartImageStart at 24");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD, ExitBootServicesEntry) == 32,
                   "ExitBootServicesEntry at 32");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD, ExitBootServicesExit) == 40,
                   "ExitBootServicesExit at 40");
UEFI_STATIC_ASSERT(sizeof(EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD) == EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD_LENGTH,
                   "48 bytes");

#pragma pack(pop)

#endif  // PLATFORM_INDUSTRY_STANDARD_FIRMWARE_PERFORMANCE_TABLE_H_
