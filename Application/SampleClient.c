/* A client of PERFORMANCE_MEASUREMENT_PROTOCOL, written to be copied into a driver: find the
   protocol, check its version, and mark nested regions around pieces of work. Plain C, with
   nothing but the system table, so that it drops into any firmware code base. */
#include <Uefi.h>
#include <Protocol/ZelmoPerformanceMeasurement.h>

/* One definition of the GUID per image. */
EFI_GUID gZelmoPerformanceMeasurementProtocolGuid = ZELMO_PERFORMANCE_MEASUREMENT_PROTOCOL_GUID;

/* The stages of the work, each standing in for a piece of real work by a Stall of known length. */
static const struct {
  const CHAR8 *Token;
  UINTN Microseconds;
} mStages[] = {{"Stage5ms", 5000}, {"Stage10ms", 10000}, {"Stage20ms", 20000}};

static VOID Print(EFI_SYSTEM_TABLE *SystemTable, CHAR16 *Text) {
  SystemTable->ConOut->OutputString(SystemTable->ConOut, Text);
}

/* Prints Value as 0x and eight upper-case hexadecimal digits. */
static VOID PrintHex32(EFI_SYSTEM_TABLE *SystemTable, UINT32 Value) {
  CHAR16 Text[11];
  UINTN Index;
  Text[0] = L'0';
  Text[1] = L'x';
  for (Index = 0; Index < 8; Index++) {
    UINT32 Digit = (Value >> (28 - 4 * Index)) & 0xF;
    Text[2 + Index] = (CHAR16)(Digit < 10 ? L'0' + Digit : L'A' + Digit - 10);
  }
  Text[10] = 0;
  Print(SystemTable, Text);
}

EFI_STATUS EFIAPI SampleClientMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement = NULL;
  EFI_STATUS Status;
  UINT32 Version;
  UINTN Index;

  /* 1. Find the protocol. Without it there is nothing to measure with; the work itself would
        still be done. */
  Status = BootServices->LocateProtocol(&gZelmoPerformanceMeasurementProtocolGuid, NULL, (VOID **)&Measurement);
  if (EFI_ERROR(Status)) {
    Print(SystemTable, L"SampleClient: PERFORMANCE_MEASUREMENT_PROTOCOL not found\r\n");
    return Status;
  }

  /* 2. The major version (top byte) changes only when the members change. */
  Version = Measurement->GetVersion(Measurement);
  Print(SystemTable, L"SampleClient: PERFORMANCE_MEASUREMENT_PROTOCOL version ");
  PrintHex32(SystemTable, Version);
  Print(SystemTable, L"\r\n");
  if ((Version >> 24) != (PERFORMANCE_MEASUREMENT_PROTOCOL_VERSION >> 24)) {
    return EFI_INCOMPATIBLE_VERSION;
  }

  /* 3. Mark the work: one outer region around three stages. The same Handle, Token and Module on
        a start and its end pair them up; a TimeStamp of 0 lets the recorder take the time itself.
        The marks return nothing: measuring never fails the work. */
  Print(SystemTable, L"SampleClient: SampleWork around stages of 5, 10 and 20 ms\r\n");
  Measurement->StartMeasurement(Measurement, ImageHandle, "SampleWork", "ZelmoSampleClient", 0);
  for (Index = 0; Index < sizeof(mStages) / sizeof(mStages[0]); Index++) {
    Measurement->StartMeasurement(Measurement, ImageHandle, mStages[Index].Token, "ZelmoSampleClient", 0);
    BootServices->Stall(mStages[Index].Microseconds);
    Measurement->EndMeasurement(Measurement, ImageHandle, mStages[Index].Token, "ZelmoSampleClient", 0);
  }
  Measurement->EndMeasurement(Measurement, ImageHandle, "SampleWork", "ZelmoSampleClient", 0);
  Print(SystemTable, L"SampleClient: done\r\n");
  return EFI_SUCCESS;
}
