// Stands in for firmware that publishes an FPDT of its own: installs one through the ACPI table
// protocol, pointing to an FBPT in reserved memory that holds the basic boot performance record
// alone, with times no recorder would write (1111 to 5555 ns), so that the OS side can tell the
// table it reads is this one, untouched.
#include <Uefi.h>
#include <IndustryStandard/FirmwarePerformanceTable.h>
#include <Protocol/AcpiTable.h>

namespace {

struct OWN_FBPT {
  EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE_HEADER Header;
  EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD Basic;
};
// 8 bytes of table header and 48 of record: a 4-byte record header, 4 reserved bytes and five
// 8-byte times. Padding or an extra field would make the length written to the header wrong.
static_assert(sizeof(OWN_FBPT) == 56, "the header and the basic record, nothing after");

// Returns the byte that brings the sum of all bytes to 0 modulo 256, as ACPI requires: a sum of
// 0x34 gives 0xCC, and a sum of 0 gives 0x100, which the cast turns into 0. The table's checksum
// field must still be zero when this runs.
UINT8 Checksum(CONST UINT8 *Bytes, UINTN Length) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Sum = static_cast<UINT8>(Sum + Bytes[Index]);
  }
  return static_cast<UINT8>(0x100 - Sum);
}

// One console line from ASCII text.
VOID Say(EFI_SYSTEM_TABLE *SystemTable, CONST CHAR8 *Text) {
  CHAR16 Line[96];
  UINTN Length = 0;
  // The limit of 93 leaves room for the carriage return, the line feed and the terminator in the
  // 96 characters; longer text is cut.
  for (; Text[Length] != '\0' && Length < 93; Length++) {
    Line[Length] = static_cast<CHAR16>(Text[Length]);
  }
  Line[Length++] = '\r';
  Line[Length++] = '\n';
  Line[Length] = 0;
  SystemTable->ConOut->OutputString(SystemTable->ConOut, Line);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI OwnFpdtMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Services = SystemTable->BootServices;
  EFI_GUID AcpiTableGuid = EFI_ACPI_TABLE_PROTOCOL_GUID;
  EFI_ACPI_TABLE_PROTOCOL *AcpiTable = NULL;
  if (EFI_ERROR(Services->LocateProtocol(&AcpiTableGuid, NULL, reinterpret_cast<VOID **>(&AcpiTable)))) {
    Say(SystemTable, "ZelmoOwnFpdt: no ACPI table protocol");
    return EFI_NOT_FOUND;
  }
  EFI_PHYSICAL_ADDRESS Address = 0;
  // Reserved memory stays out of the OS's free memory after ExitBootServices, so the FBPT is still
  // there when the OS follows the pointer. One 4096-byte page is ample for its 56 bytes.
  if (EFI_ERROR(Services->AllocatePages(AllocateAnyPages, EFI_RESERVED_MEMORY_TYPE, 1, &Address))) {
    Say(SystemTable, "ZelmoOwnFpdt: no page for the FBPT");
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Fbpt = reinterpret_cast<OWN_FBPT *>(static_cast<UINTN>(Address));
  // The length covers the header and the basic record, which tells a reader that no further
  // records follow.
  Fbpt->Header = {EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE_SIGNATURE, sizeof(OWN_FBPT)};
  Fbpt->Basic.Header = {EFI_ACPI_FPDT_RUNTIME_RECORD_TYPE_FIRMWARE_BASIC_BOOT,
                        EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD_LENGTH,
                        EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD_REVISION};
  Fbpt->Basic.Reserved = 0;
  // Five different values, so that a reader that swaps two fields shows up as well.
  Fbpt->Basic.ResetEnd = 1111;
  Fbpt->Basic.OsLoaderLoadImageStart = 2222;
  Fbpt->Basic.OsLoaderStartImageStart = 3333;
  Fbpt->Basic.ExitBootServicesEntry = 4444;
  Fbpt->Basic.ExitBootServicesExit = 5555;

  // A local will do here, because InstallAcpiTable copies the table it is given; the FBPT is only
  // pointed to and needs the page above. Zeroing it also clears the checksum field and the header
  // fields not set below.
  EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE Fpdt = {};
  Fpdt.Header.Signature = EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE_SIGNATURE;
  Fpdt.Header.Length = sizeof(Fpdt);
  Fpdt.Header.Revision = EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE_REVISION;
  CONST UINT8 OemId[6] = {'B', 'E', 'N', 'C', 'H', ' '};
  for (UINTN Index = 0; Index < sizeof(OemId); Index++) {
    Fpdt.Header.OemId[Index] = OemId[Index];
  }
  Fpdt.BootPointer.Header = {EFI_ACPI_FPDT_RECORD_TYPE_FIRMWARE_BASIC_BOOT_POINTER,
                             EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_POINTER_RECORD_LENGTH,
                             EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_POINTER_RECORD_REVISION};
  // The physical address of the page goes in, as the OS reads the FBPT through its own mapping.
  Fpdt.BootPointer.BootPerformanceTablePointer = Address;
  // Comes after every other field is set, since a later change to any byte would make the sum
  // wrong.
  Fpdt.Header.Checksum = Checksum(reinterpret_cast<CONST UINT8 *>(&Fpdt), sizeof(Fpdt));
  // InstallAcpiTable requires a place for the key that would later uninstall the table; the key is
  // not kept, so the table stays installed.
  UINTN Key = 0;
  if (EFI_ERROR(AcpiTable->InstallAcpiTable(AcpiTable, &Fpdt, sizeof(Fpdt), &Key))) {
    Say(SystemTable, "ZelmoOwnFpdt: InstallAcpiTable refused the FPDT");
    return EFI_DEVICE_ERROR;
  }
  Say(SystemTable, "ZelmoOwnFpdt: installed an FPDT of its own");
  return EFI_SUCCESS;
}
