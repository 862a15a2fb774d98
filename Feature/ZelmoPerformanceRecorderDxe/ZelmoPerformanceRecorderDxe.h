#ifndef ZELMO_PERFORMANCE_RECORDER_DXE_H_
#define ZELMO_PERFORMANCE_RECORDER_DXE_H_

#include <Uefi.h>
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceRecorder.h>

UEFI_C_BEGIN

// The module's entry: installs both performance protocols and the recorder's own when the firmware
// has neither performance protocol, and then records the boot (BootRecords.h); otherwise installs
// nothing and answers EFI_ALREADY_STARTED, so that the firmware unloads the image.
EFI_STATUS EFIAPI PerformanceRecorderEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The extended protocol's start and end are RecorderLogStart and RecorderLogEnd (RecorderLog.h).
EFI_STATUS EFIAPI PerformanceRecorderGetGaugeEx(UINTN LogEntryKey, VOID **GaugeDataEntryEx);
EFI_STATUS EFIAPI PerformanceRecorderStartGauge(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                UINT64 TimeStamp);
EFI_STATUS EFIAPI PerformanceRecorderEndGauge(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                              UINT64 TimeStamp);
EFI_STATUS EFIAPI PerformanceRecorderGetGauge(UINTN LogEntryKey, VOID **GaugeDataEntry);
EFI_STATUS EFIAPI PerformanceRecorderGetStatistics(ZELMO_PERFORMANCE_RECORDER_PROTOCOL *This,
                                                   ZELMO_PERFORMANCE_RECORDER_STATISTICS *Statistics);
EFI_STATUS EFIAPI PerformanceRecorderGetBootRecordStatistics(ZELMO_PERFORMANCE_RECORDER_PROTOCOL *This,
                                                             ZELMO_BOOT_RECORD_STATISTICS *Statistics);

UEFI_C_END

#endif  // ZELMO_PERFORMANCE_RECORDER_DXE_H_
