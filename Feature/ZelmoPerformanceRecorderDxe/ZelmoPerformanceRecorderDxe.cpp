// Keeps the marks of every driver where the firmware has no performance protocol of its own.
#include "ZelmoPerformanceRecorderDxe.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "BootPerformancePublish.h"
#include "BootRecords.h"
#include "RecorderLog.h"
#include "Sampler.h"

// The basic protocol has no identifier; its marks are kept under 0, as the extended protocol's
// callers that have none pass.
static constexpr UINT32 kBasicIdentifier = 0;

static PERFORMANCE_EX_PROTOCOL mPerformanceEx = {
    RecorderLogStart,
    RecorderLogEnd,
    PerformanceRecorderGetGaugeEx,
};
static PERFORMANCE_PROTOCOL mPerformance = {
    PerformanceRecorderStartGauge,
    PerformanceRecorderEndGauge,
    PerformanceRecorderGetGauge,
};
static ZELMO_PERFORMANCE_RECORDER_PROTOCOL mRecorder = {PerformanceRecorderGetStatistics,
                                                        PerformanceRecorderGetBootRecordStatistics,
                                                        ZELMO_PERFORMANCE_RECORDER_PROTOCOL_REVISION};
static EFI_HANDLE mRecorderHandle;

EFI_STATUS EFIAPI PerformanceRecorderGetGaugeEx(UINTN LogEntryKey, VOID **GaugeDataEntryEx) {
  BootRecordsNameOnRead(LogEntryKey);
  return RecorderLogGet(LogEntryKey, reinterpret_cast<GAUGE_DATA_ENTRY_EX **>(GaugeDataEntryEx));
}

EFI_STATUS EFIAPI PerformanceRecorderStartGauge(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                UINT64 TimeStamp) {
  return RecorderLogStart(Handle, Token, Module, TimeStamp, kBasicIdentifier);
}

EFI_STATUS EFIAPI PerformanceRecorderEndGauge(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                              UINT64 TimeStamp) {
  return RecorderLogEnd(Handle, Token, Module, TimeStamp, kBasicIdentifier);
}

// The extended record begins with the basic one, field for field, so the same address serves.
EFI_STATUS EFIAPI PerformanceRecorderGetGauge(UINTN LogEntryKey, VOID **GaugeDataEntry) {
  BootRecordsNameOnRead(LogEntryKey);
  return RecorderLogGet(LogEntryKey, reinterpret_cast<GAUGE_DATA_ENTRY_EX **>(GaugeDataEntry));
}

EFI_STATUS EFIAPI PerformanceRecorderGetStatistics(ZELMO_PERFORMANCE_RECORDER_PROTOCOL *,
                                                   ZELMO_PERFORMANCE_RECORDER_STATISTICS *Statistics) {
  if (Statistics == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Statistics->Capacity = RecorderLogCapacity();
  Statistics->Count = RecorderLogCount();
  Statistics->DroppedMarks = RecorderLogDroppedMarks();
  Statistics->UnmatchedEnds = RecorderLogUnmatchedEnds();
  Statistics->BootPerformanceTable = BootPerformanceTableState();
  Statistics->CounterFrequency = BootPerformanceCounterFrequency();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PerformanceRecorderGetBootRecordStatistics(ZELMO_PERFORMANCE_RECORDER_PROTOCOL *,
                                                             ZELMO_BOOT_RECORD_STATISTICS *Statistics) {
  if (Statistics == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Statistics->Enabled = BootRecordsEnabled() ? 1 : 0;
  Statistics->Limit = RecorderLogBootLimit();
  Statistics->Count = RecorderLogBootCount();
  Statistics->Dropped = RecorderLogBootDropped();
  return EFI_SUCCESS;
}

static BOOLEAN Installed(EFI_GUID *Protocol) {
  VOID *Interface = NULL;
  return !EFI_ERROR(gBS->LocateProtocol(Protocol, NULL, &Interface));
}

// The log goes to the OS only from a recorder that owns the performance protocols: otherwise the
// marks are the firmware's recorder's, and so is any table of them. After the boot records'
// wrappers, so that the loader's start is among the records when boot services end.
static VOID HandOverToTheOs(EFI_SYSTEM_TABLE *SystemTable, UINT64 EntryTicks) {
  PublishBootPerformance(SystemTable, EntryTicks);
}

EFI_STATUS EFIAPI PerformanceRecorderEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The earliest moment the recorder can vouch for: the FPDT's ResetEnd.
  CONST UINT64 EntryTicks = AsmReadTsc();
  // A firmware with a recorder of its own keeps it: two recorders would split the marks between
  // them, since every caller keeps the first one it finds.
  if (Installed(&gPerformanceExProtocolGuid) || Installed(&gPerformanceProtocolGuid)) {
    return EFI_ALREADY_STARTED;
  }
  // One handle, all or nothing: a caller finding one protocol finds the same log behind the other.
  // The image's own handle, which the recorder keeps as long as it stays loaded (always): a new
  // one would be one more handle that the boot manager's connect-all offers every driver.
  mRecorderHandle = ImageHandle;
  CONST EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &mRecorderHandle, &gPerformanceExProtocolGuid, &mPerformanceEx, &gPerformanceProtocolGuid, &mPerformance,
      &gZelmoPerformanceRecorderProtocolGuid, &mRecorder, &gZelmoPerformanceSamplerProtocolGuid, SamplerProtocol(),
      NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only the recorder that keeps the marks records the boot: it stays loaded, so its wrappers stay
  // valid. Without them the marks are kept all the same, so their failure fails nothing.
  BootRecordsStart();
  HandOverToTheOs(SystemTable, EntryTicks);
  SamplerStart();
  return EFI_SUCCESS;
}
