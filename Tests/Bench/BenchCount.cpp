#include "BenchCount.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceRecorder.h>

#include "BenchConsole.h"
#include "BenchHardware.h"

namespace {

constexpr UINTN kLookupRounds = 4;
constexpr UINTN kInstallRounds = 3;

[[gnu::noinline]] VOID MeasureRegion(VOID (*Measured)(VOID *), VOID *Context, UINT64 *Smallest) {
  CONST UINT64 Before = ReadInstructionCounter();
  Measured(Context);
  CONST UINT64 Ticks = ReadInstructionCounter() - Before;
  *Smallest = Ticks < *Smallest ? Ticks : *Smallest;
}

// The empty region: the two counter reads and a call of a function that returns at once, made
// the way every measured function is called, so that subtracting it leaves what the function
// does.
[[gnu::noinline]] VOID NothingMeasured(VOID *) { __asm__ __volatile__("" : : : "memory"); }

struct START_IMAGE {
  EFI_IMAGE_START Service;
  EFI_HANDLE Image;
  EFI_STATUS Status;
};

VOID StartImage(VOID *Context) {
  auto *Start = static_cast<START_IMAGE *>(Context);
  Start->Status = Start->Service(Start->Image, NULL, NULL);
}

constexpr CHAR8 kToken[] = "CountToken";
constexpr CHAR8 kModule[] = "CountModule";
UINT8 mHandle;  // any address serves as the caller's handle
constexpr UINT64 kTimeStamp = 0x0123456789ABCDEFULL;

// The recorder behind both paths: as little as a recorder can do, so the counts show the path.
UINTN mStarts;
UINTN mEnds;

EFI_STATUS EFIAPI CountStart(CONST VOID *, CONST CHAR8 *, CONST CHAR8 *, UINT64, UINT32) {
  mStarts++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CountEnd(CONST VOID *, CONST CHAR8 *, CONST CHAR8 *, UINT64, UINT32) {
  mEnds++;
  return EFI_SUCCESS;
}

// Each mark as a caller writes it: its arguments, the call and the return.
VOID ProtocolStart(VOID *Context) {
  auto *Measurement = static_cast<PERFORMANCE_MEASUREMENT_PROTOCOL *>(Context);
  Measurement->StartMeasurement(Measurement, &mHandle, kToken, kModule, kTimeStamp);
}

VOID ProtocolEnd(VOID *Context) {
  auto *Measurement = static_cast<PERFORMANCE_MEASUREMENT_PROTOCOL *>(Context);
  Measurement->EndMeasurement(Measurement, &mHandle, kToken, kModule, kTimeStamp);
}

VOID DirectStart(VOID *Context) {
  static_cast<PERFORMANCE_EX_PROTOCOL *>(Context)->StartGaugeEx(&mHandle, kToken, kModule, kTimeStamp, 0);
}

VOID DirectEnd(VOID *Context) {
  static_cast<PERFORMANCE_EX_PROTOCOL *>(Context)->EndGaugeEx(&mHandle, kToken, kModule, kTimeStamp, 0);
}

// A start with its end, for a recorder that keeps a record per start: the end finds its start at
// once, so every run costs the same while the log has room.
VOID ProtocolPair(VOID *Context) {
  ProtocolStart(Context);
  ProtocolEnd(Context);
}

VOID DirectPair(VOID *Context) {
  DirectStart(Context);
  DirectEnd(Context);
}

// The marks of a log that is already filling: closed regions of one name before the counted
// marks, and the end of a name that was never started.
constexpr CHAR8 kFillToken[] = "FillToken";
constexpr CHAR8 kFarToken[] = "FarToken";
constexpr CHAR8 kUnknownToken[] = "NeverStarted";

struct RECORDER_FILL {
  PERFORMANCE_EX_PROTOCOL *Recorder;
  ZELMO_PERFORMANCE_RECORDER_PROTOCOL *Statistics;
  EFI_STATUS Status;
};

UINT64 RecordsIn(RECORDER_FILL &Fill) {
  ZELMO_PERFORMANCE_RECORDER_STATISTICS Counts = {};
  return EFI_ERROR(Fill.Statistics->GetStatistics(Fill.Statistics, &Counts)) ? 0 : Counts.Count;
}

UINT64 UnmatchedEnds(RECORDER_FILL &Fill) {
  ZELMO_PERFORMANCE_RECORDER_STATISTICS Counts = {};
  return EFI_ERROR(Fill.Statistics->GetStatistics(Fill.Statistics, &Counts)) ? 0 : Counts.UnmatchedEnds;
}

// Closed pairs until the log holds Records records, and one start left open when a pair would
// overshoot by one; short of Records only when a start fails.
VOID FillTo(RECORDER_FILL &Fill, UINT64 Records) {
  while (RecordsIn(Fill) < Records) {
    if (EFI_ERROR(Fill.Recorder->StartGaugeEx(&mHandle, kFillToken, kModule, 0, 0))) {
      return;
    }
    if (RecordsIn(Fill) < Records) {
      Fill.Recorder->EndGaugeEx(&mHandle, kFillToken, kModule, 0, 0);
    }
  }
}

VOID FarEnd(VOID *Context) {
  auto *Fill = static_cast<RECORDER_FILL *>(Context);
  Fill->Status = Fill->Recorder->EndGaugeEx(&mHandle, kFarToken, kModule, kTimeStamp, 0);
}

VOID UnknownEnd(VOID *Context) {
  auto *Fill = static_cast<RECORDER_FILL *>(Context);
  Fill->Status = Fill->Recorder->EndGaugeEx(&mHandle, kUnknownToken, kModule, kTimeStamp, 0);
}

VOID FillPair(VOID *Context) { DirectPair(static_cast<RECORDER_FILL *>(Context)->Recorder); }

// What the firmware spends installing one interface on a new handle, as the driver's entry does.
EFI_GUID mInstalledGuid = {0x5A454C4D, 0x4F43, 0x4E54, {0x49, 0x4E, 0x53, 0x54, 0x41, 0x4C, 0x4C, 0x21}};
UINT8 mInstalledInterface;

VOID InstallOnNewHandle(VOID *) {
  EFI_HANDLE Handle = NULL;
  gBS->InstallMultipleProtocolInterfaces(&Handle, &mInstalledGuid, &mInstalledInterface, NULL);
}

struct CONNECT {
  EFI_CONNECT_CONTROLLER Service;
  EFI_HANDLE Controller;
  EFI_STATUS Status;
};

VOID ConnectController(VOID *Context) {
  auto *Connect = static_cast<CONNECT *>(Context);
  Connect->Status = Connect->Service(Connect->Controller, NULL, NULL, FALSE);
}

}  // namespace

UINT64 CountConnectController(EFI_CONNECT_CONTROLLER Service, EFI_HANDLE Controller, UINTN Rounds, EFI_STATUS *Status) {
  CONNECT Connect = {Service, Controller, EFI_NOT_READY};
  CONST UINT64 Instructions = CountInstructions(ConnectController, &Connect, Rounds);
  *Status = Connect.Status;
  return Instructions;
}

UINT64 CountInstructions(VOID (*Measured)(VOID *Context), VOID *Context, UINTN Rounds) {
  UINT64 Empty = kNotCounted;
  UINT64 Smallest = kNotCounted;
  for (UINTN Round = 0; Round < Rounds; Round++) {
    MeasureRegion(NothingMeasured, Context, &Empty);
    MeasureRegion(Measured, Context, &Smallest);
  }
  return Smallest != kNotCounted && Smallest > Empty ? Smallest - Empty : kNotCounted;
}

UINT64 CountStartImage(EFI_HANDLE Image, EFI_STATUS *Status, EFI_IMAGE_START Service) {
  START_IMAGE Start = {Service != NULL ? Service : gBS->StartImage, Image, EFI_NOT_READY};
  CONST UINT64 Instructions = UartWaitIdle(kFixedUartBase) ? CountInstructions(StartImage, &Start, 1) : kNotCounted;
  *Status = Start.Status;
  return Instructions;
}

UINT64 BenchReportCount(CONST CHAR8 *Name, UINT64 Instructions) {
  CONST BOOLEAN Counted = Instructions != kNotCounted;
  BenchCheck(Name, Counted, BENCH_LINE().Add(Counted ? "counted" : "no count"));
  if (Counted) {
    BenchPrint(BENCH_LINE().Add("ZELMO-BENCH: count ").Add(Name).Add(" ").AddDecimal(Instructions));
  }
  return Instructions;
}

VOID BenchReportDifference(CONST CHAR8 *Name, UINT64 Through, UINT64 Direct) {
  if (Through != kNotCounted && Direct != kNotCounted && Through >= Direct) {
    BenchPrint(BENCH_LINE().Add("ZELMO-BENCH: count ").Add(Name).Add(" ").AddDecimal(Through - Direct));
  }
}

VOID CountMarksWithoutRecorder(PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement) {
  // The first installation of an interface the firmware has not seen also creates its entry in
  // the protocol database; the later ones only add a handle.
  BenchReportCount("install-new-interface", CountInstructions(InstallOnNewHandle, NULL, 1));
  BenchReportCount("install-known-interface", CountInstructions(InstallOnNewHandle, NULL, kInstallRounds));

  // No performance protocol yet: each mark looks for both, finds neither and is dropped.
  BenchReportCount("mark-start-no-recorder", CountInstructions(ProtocolStart, Measurement, kLookupRounds));
  BenchReportCount("mark-end-no-recorder", CountInstructions(ProtocolEnd, Measurement, kLookupRounds));
}

VOID CountMarksInto(PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement, PERFORMANCE_EX_PROTOCOL *Recorder) {
  // The first pair finds the recorder; the counted ones use it.
  ProtocolPair(Measurement);
  CONST UINT64 Pair =
      BenchReportCount("pair-recorder-protocol", CountInstructions(ProtocolPair, Measurement, kCountedMarkRounds));
  CONST UINT64 DirectPairCount =
      BenchReportCount("pair-recorder-direct", CountInstructions(DirectPair, Recorder, kCountedMarkRounds));
  BenchReportDifference("pair-recorder-overhead", Pair, DirectPairCount);

  CONST PERFORMANCE_EX_PROTOCOL Members = *Recorder;
  Recorder->StartGaugeEx = CountStart;
  Recorder->EndGaugeEx = CountEnd;
  CONST UINT64 Start =
      BenchReportCount("mark-start-protocol", CountInstructions(ProtocolStart, Measurement, kCountedMarkRounds));
  CONST UINT64 End =
      BenchReportCount("mark-end-protocol", CountInstructions(ProtocolEnd, Measurement, kCountedMarkRounds));
  CONST UINT64 DirectStartCount =
      BenchReportCount("mark-start-direct", CountInstructions(DirectStart, Recorder, kCountedMarkRounds));
  CONST UINT64 DirectEndCount =
      BenchReportCount("mark-end-direct", CountInstructions(DirectEnd, Recorder, kCountedMarkRounds));
  *Recorder = Members;
  BenchReportDifference("mark-start-overhead", Start, DirectStartCount);
  BenchReportDifference("mark-end-overhead", End, DirectEndCount);
  // Every counted mark reached the minimal recorder, and only those: the counts are of marks
  // that were made.
  BenchCheckCount("minimal-recorder-starts", mStarts, 2 * kCountedMarkRounds);
  BenchCheckCount("minimal-recorder-ends", mEnds, 2 * kCountedMarkRounds);
}

VOID CountMarksAsTheLogFills(PERFORMANCE_EX_PROTOCOL *Recorder, ZELMO_PERFORMANCE_RECORDER_PROTOCOL *Statistics,
                             UINT64 BootRecords) {
  RECORDER_FILL Fill = {Recorder, Statistics, EFI_NOT_READY};
  FillTo(Fill, BootRecords);
  BenchCheckCount("log-filled-as-a-boot", RecordsIn(Fill), BootRecords);
  BenchReportCount("pair-recorder-boot-log", CountInstructions(FillPair, &Fill, kCountedMarkRounds));

  // One end, counted once: its start lies kFarRecords records back, every one of them closed.
  constexpr UINT64 kFarRecords = 1500;
  Fill.Status = Recorder->StartGaugeEx(&mHandle, kFarToken, kModule, 0, 0);
  BenchCheckEqual("far-start", Fill.Status, EFI_SUCCESS);
  CONST UINT64 FarKey = RecordsIn(Fill) - 1;
  FillTo(Fill, FarKey + 1 + kFarRecords);
  BenchCheckCount("records-after-far-start", RecordsIn(Fill) - 1 - FarKey, kFarRecords);
  Fill.Status = EFI_NOT_READY;
  BenchReportCount("end-recorder-far-start", CountInstructions(FarEnd, &Fill, 1));
  BenchCheckEqual("far-end-matched", Fill.Status, EFI_SUCCESS);

  // The end of a name never started, in a full log: every round answers EFI_NOT_FOUND.
  ZELMO_PERFORMANCE_RECORDER_STATISTICS Counts = {};
  Statistics->GetStatistics(Statistics, &Counts);
  // Full for marks: the recorder keeps two slots back for the boot option's load and start records,
  // which the OS loader's times in the FPDT are read from.
  constexpr UINT64 kHeldForBootOption = 2;
  FillTo(Fill, Counts.Capacity);
  BenchCheckCount("log-full", RecordsIn(Fill), Counts.Capacity - kHeldForBootOption);
  CONST UINT64 UnmatchedBefore = UnmatchedEnds(Fill);
  BenchReportCount("end-recorder-unmatched-full-log", CountInstructions(UnknownEnd, &Fill, kCountedMarkRounds));
  BenchCheckEqual("unmatched-end-status", Fill.Status, EFI_NOT_FOUND);
  BenchCheckCount("unmatched-ends-counted", UnmatchedEnds(Fill) - UnmatchedBefore, kCountedMarkRounds);
}
