// The firmware bench. The boot manager starts it as EFI\BOOT\BOOTX64.EFI; it reads the name of
// one scenario from its volume, loads the driver image from there as the shell's "load" does,
// checks what the driver did, reports every check on the console (run-scenario.sh turns the
// report and the serial log into pass or fail) and shuts the machine down.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/Cpu.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Performance.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/ZelmoPerformanceMeasurement.h>
#include <Protocol/ZelmoPerformanceRecorder.h>

#include "BenchBootRecords.h"
#include "BenchConsole.h"
#include "BenchCount.h"
#include "BenchFirmwareImage.h"
#include "BenchHardware.h"
#include "BenchRecorder.h"
#include "BenchReportFile.h"
#include "BenchSampler.h"
#include "BenchSecureBoot.h"
#include "BenchTimerMarks.h"
#include "BenchVolume.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

EFI_GUID gZelmoPerformanceMeasurementProtocolGuid = ZELMO_PERFORMANCE_MEASUREMENT_PROTOCOL_GUID;
EFI_GUID gPerformanceProtocolGuid = PERFORMANCE_PROTOCOL_GUID;
EFI_GUID gPerformanceExProtocolGuid = PERFORMANCE_EX_PROTOCOL_GUID;
EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gEfiDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID gEfiSimpleFileSystemProtocolGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID gEfiCpuArchProtocolGuid = EFI_CPU_ARCH_PROTOCOL_GUID;
EFI_GUID gZelmoPerformanceRecorderProtocolGuid = ZELMO_PERFORMANCE_RECORDER_PROTOCOL_GUID;

// The board as the driver should leave it: the LPC bridge at 0:31.0 decoding the legacy serial
// and super-I/O ranges, the UART at 0x3F8 at the CMOS-selected divisor with 8N1. Written down
// here rather than taken from the driver's configuration, which these values check.
static constexpr UINT8 kLpcDevice = 31;
static constexpr UINT8 kLpcDecodeRegister = 0x80;
static constexpr UINT32 kLpcDecodeRouted = 0x040B1010;
static constexpr UINT8 kLineControl8N1 = 0x03;

// Values a caller chooses for its marks, distinct enough that a changed one shows.
static constexpr CHAR8 kBenchToken[] = "BenchToken";
static constexpr CHAR8 kBenchModule[] = "BenchModule";
static UINT8 mBenchMarkHandle;  // any address serves as the caller's handle
static constexpr UINT64 kStartTimeStamp = 0x1122334455667788ULL;
static constexpr UINT64 kEndTimeStamp = 0x99AABBCCDDEEFF01ULL;

// Enough round trips that a mark which leaks state or stack would show.
static constexpr UINTN kRepeatedMarks = 1000;

static volatile UINTN mBreakpoints;

static VOID EFIAPI CountBreakpoint(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) { mBreakpoints = mBreakpoints + 1; }

static PERFORMANCE_MEASUREMENT_PROTOCOL *LocateMeasurement(VOID) {
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gZelmoPerformanceMeasurementProtocolGuid, NULL, &Interface))) {
    return NULL;
  }
  return static_cast<PERFORMANCE_MEASUREMENT_PROTOCOL *>(Interface);
}

// Loads and starts the driver between two markers, so the serial log shows what the load wrote.
// With StartInstructions, StartImage is counted (CountStartImage).
static VOID LoadDriver(CONST CHAR8 *Begin, CONST CHAR8 *End, CONST CHAR8 *LoadCheck, CONST CHAR8 *StartCheck,
                       UINT64 *StartInstructions) {
  EFI_STATUS StartStatus = EFI_NOT_READY;
  EFI_HANDLE Image;
  BenchMarker(Begin);
  CONST EFI_STATUS LoadStatus = BenchLoad(BENCH_DRIVER_PATH, &Image);
  if (!EFI_ERROR(LoadStatus)) {
    if (StartInstructions != NULL) {
      *StartInstructions = CountStartImage(Image, &StartStatus);
    } else {
      StartStatus = gBS->StartImage(Image, NULL, NULL);
    }
  }
  BenchMarker(End);
  BenchCheckEqual(LoadCheck, LoadStatus, EFI_SUCCESS);
  BenchCheckEqual(StartCheck, StartStatus, EFI_SUCCESS);
}

static PERFORMANCE_MEASUREMENT_PROTOCOL *LoadDriverOnce(UINT64 *StartInstructions = NULL) {
  LoadDriver("load-1-begin", "load-1-end", "load-1-status", "start-1-status", StartInstructions);
  PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement = LocateMeasurement();
  BenchCheck("protocol-found", Measurement != NULL);
  return Measurement;
}

static VOID CheckUart(UINT16 RegisterBase, UINT16 ExpectedDivisor) {
  UART_SETTINGS Settings = UartReadSettings(RegisterBase);
  BenchCheckCount("uart-divisor", Settings.Divisor, ExpectedDivisor);
  BenchCheckEqual("uart-line-control", Settings.LineControl, kLineControl8N1, 2);
}

static VOID SetBaudSelection(UINT8 Value) {
  CmosWrite(kCmosBaudSelection, Value);
  BenchCheckEqual("cmos-0x6f-before-load", CmosRead(kCmosBaudSelection), Value, 2);
}

// A second copy of the driver finds the first one's protocol and asserts. The assertion ends in
// int3; with the bench's own handler on vector 3 the load goes on, and run-scenario.sh finds the
// assertion line between the markers.
static VOID LoadDriverAgainWithBreakpointHandler(UINT64 *StartInstructions = NULL) {
  VOID *Interface = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiCpuArchProtocolGuid, NULL, &Interface);
  if (!BenchCheckEqual("cpu-arch-protocol", Status, EFI_SUCCESS)) {
    return;
  }
  auto *Cpu = static_cast<EFI_CPU_ARCH_PROTOCOL *>(Interface);
  Status = Cpu->RegisterInterruptHandler(Cpu, EXCEPT_X64_BREAKPOINT, CountBreakpoint);
  // Without our handler the firmware's would stop the machine at the breakpoint.
  if (!BenchCheckEqual("vector-3-registered", Status, EFI_SUCCESS)) {
    return;
  }
  mBreakpoints = 0;
  LoadDriver("load-2-begin", "load-2-end", "load-2-status", "start-2-status", StartInstructions);
  CONST UINTN Breakpoints = mBreakpoints;
  Status = Cpu->RegisterInterruptHandler(Cpu, EXCEPT_X64_BREAKPOINT, NULL);
  BenchCheckCount("breakpoints-taken", Breakpoints, 1);
  BenchCheckEqual("vector-3-released", Status, EFI_SUCCESS);

  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  Status = gBS->LocateHandleBuffer(ByProtocol, &gZelmoPerformanceMeasurementProtocolGuid, NULL, &HandleCount, &Handles);
  BenchCheckCount("protocol-handles", EFI_ERROR(Status) ? 0 : HandleCount, 2);
  if (!EFI_ERROR(Status) && HandleCount == 2) {
    VOID *First = NULL;
    VOID *Second = NULL;
    gBS->HandleProtocol(Handles[0], &gZelmoPerformanceMeasurementProtocolGuid, &First);
    gBS->HandleProtocol(Handles[1], &gZelmoPerformanceMeasurementProtocolGuid, &Second);
    BenchCheck("protocol-copies-distinct", First != NULL && Second != NULL && First != Second);
  }
  if (!EFI_ERROR(Status)) {
    gBS->FreePool(Handles);
  }
}

static VOID MarkStartAndEnd(PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement) {
  Measurement->StartMeasurement(Measurement, &mBenchMarkHandle, kBenchToken, kBenchModule, kStartTimeStamp);
  Measurement->EndMeasurement(Measurement, &mBenchMarkHandle, kBenchToken, kBenchModule, kEndTimeStamp);
}

// One check per mark: every value as the bench passed it, the pointers included.
static VOID CheckBenchMark(UINTN Index, MARK_KIND Kind, BOOLEAN Extended) {
  static constexpr CONST CHAR8 *kNames[] = {"mark-0", "mark-1", "mark-2", "mark-3"};
  if (Index >= sizeof(kNames) / sizeof(kNames[0])) {
    return;
  }
  if (Index >= RecorderMarkCount()) {
    BenchCheck(kNames[Index], FALSE, BENCH_LINE().Add("missing"));
    return;
  }
  CONST RECORDED_MARK &Mark = RecorderMark(Index);
  CONST UINT64 TimeStamp = Kind == MARK_KIND::Start ? kStartTimeStamp : kEndTimeStamp;
  BENCH_LINE Detail;
  Detail.Add(Kind == MARK_KIND::Start ? "start" : "end").Add(Extended ? " extended" : " basic");
  BOOLEAN Passed = TRUE;
  auto Expect = [&](BOOLEAN Condition, CONST CHAR8 *Field) {
    if (!Condition) {
      Passed = FALSE;
      Detail.Add(", wrong ").Add(Field);
    }
  };
  Expect(Mark.Kind == Kind, "kind");
  Expect(Mark.Extended == Extended, "protocol");
  Expect(Mark.Handle == &mBenchMarkHandle, "handle");
  Expect(Mark.Token == kBenchToken, "token");
  Expect(Mark.Module == kBenchModule, "module");
  Expect(Mark.TimeStamp == TimeStamp, "time stamp");
  Expect(Mark.Identifier == 0, "identifier");
  BenchCheck(kNames[Index], Passed, Detail);
}

static VOID CheckMarkCount(UINTN Expected) { BenchCheckCount("marks-recorded", RecorderMarksReceived(), Expected); }

// The shipped image without any performance protocol, the board registers it leaves, and a
// second copy of it.
static VOID ScenarioShipped(VOID) {
  SetBaudSelection(0x00);
  CONST UINT32 LpcBefore = PciConfigRead32(kLpcDevice, 0, kLpcDecodeRegister);
  BenchCheck("lpc-0x80-before-load", LpcBefore != kLpcDecodeRouted, BENCH_LINE().AddHex(LpcBefore, 8));
  BenchCheck("protocol-absent-before-load", LocateMeasurement() == NULL);

  PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement = LoadDriverOnce();
  if (Measurement == NULL) {
    return;
  }
  BenchCheckEqual("version", Measurement->GetVersion(Measurement), PERFORMANCE_MEASUREMENT_PROTOCOL_VERSION, 8);
  BenchCheckEqual("version-null-this", Measurement->GetVersion(NULL), PERFORMANCE_MEASUREMENT_PROTOCOL_VERSION, 8);

  BenchMarker("marks-begin");
  UINTN Returned = 0;
  for (UINTN Round = 0; Round < kRepeatedMarks; Round++) {
    MarkStartAndEnd(Measurement);
    Measurement->StartMeasurement(Measurement, NULL, NULL, NULL, 0);
    Measurement->EndMeasurement(Measurement, NULL, NULL, NULL, 0);
    Returned += 4;
  }
  BenchMarker("marks-end");
  BenchCheckCount("marks-returned", Returned, 4 * kRepeatedMarks);

  CheckUart(kFixedUartBase, 1);
  BenchCheckEqual("lpc-0x80-after-load", PciConfigRead32(kLpcDevice, 0, kLpcDecodeRegister), kLpcDecodeRouted, 8);

  LoadDriverAgainWithBreakpointHandler();
}

// CMOS selects 19200 baud, which the driver programs as divisor 6.
static VOID ScenarioCmos19200(VOID) {
  SetBaudSelection(0x04);
  if (LoadDriverOnce() != NULL) {
    CheckUart(kFixedUartBase, 6);
  }
}

// Which recorder the marks reach, and when. With both installed, the basic one goes
// first, so that finding the extended one is not an accident of order.
static VOID MarksReachRecorder(BOOLEAN InstallBasic, BOOLEAN InstallExtended) {
  if (InstallBasic) {
    BenchCheckEqual("recorder-installed", RecorderInstall(RECORDER_FLAVOR::Basic), EFI_SUCCESS);
  }
  if (InstallExtended) {
    BenchCheckEqual("recorder-ex-installed", RecorderInstall(RECORDER_FLAVOR::Extended), EFI_SUCCESS);
  }
  PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement = LoadDriverOnce();
  if (Measurement == NULL) {
    return;
  }
  MarkStartAndEnd(Measurement);
  CheckMarkCount(2);
  CheckBenchMark(0, MARK_KIND::Start, InstallExtended);
  CheckBenchMark(1, MARK_KIND::End, InstallExtended);
}

static VOID ScenarioRecorderExtended(VOID) { MarksReachRecorder(FALSE, TRUE); }
static VOID ScenarioRecorderBasic(VOID) { MarksReachRecorder(TRUE, FALSE); }
static VOID ScenarioRecorderBoth(VOID) { MarksReachRecorder(TRUE, TRUE); }

static VOID ScenarioRecorderLate(VOID) {
  PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement = LoadDriverOnce();
  if (Measurement == NULL) {
    return;
  }
  // Dropped: there is no recorder yet. The driver must look again at the next mark.
  Measurement->StartMeasurement(Measurement, &mBenchMarkHandle, kBenchToken, kBenchModule, kStartTimeStamp);
  BenchCheckEqual("recorder-ex-installed", RecorderInstall(RECORDER_FLAVOR::Extended), EFI_SUCCESS);
  Measurement->EndMeasurement(Measurement, &mBenchMarkHandle, kBenchToken, kBenchModule, kEndTimeStamp);
  MarkStartAndEnd(Measurement);
  CheckMarkCount(3);
  CheckBenchMark(0, MARK_KIND::End, TRUE);
  CheckBenchMark(1, MARK_KIND::Start, TRUE);
  CheckBenchMark(2, MARK_KIND::End, TRUE);
}

// With the image built for the PCI UART board: the second copy's assertion line must reach the
// PCI UART, which run-scenario.sh reads from its own log.
static VOID ScenarioPciUart(VOID) {
  if (LoadDriverOnce() != NULL) {
    LoadDriverAgainWithBreakpointHandler();
  }
}

static VOID CheckClientMarks(EFI_HANDLE Client, BOOLEAN Extended = TRUE, RECORDER_TIME Time = RECORDER_TIME::AsGiven);

// The demo: the driver, then the sample client as any other driver would use it, and what the
// recorder received from the client through the driver.
static VOID ScenarioSampleClient(VOID) {
  BenchCheckEqual("recorder-ex-installed", RecorderInstall(RECORDER_FLAVOR::Extended), EFI_SUCCESS);
  PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement = LoadDriverOnce();
  if (Measurement == NULL) {
    return;
  }
  UART_SETTINGS Uart = UartReadSettings(kFixedUartBase);
  BenchInfo(BENCH_LINE().Add("driver: protocol installed, version ").AddHex(Measurement->GetVersion(Measurement), 8));
  BenchInfo(BENCH_LINE()
                .Add("driver: UART 0x3F8 divisor ")
                .AddDecimal(Uart.Divisor)
                .Add(", line control ")
                .AddHex(Uart.LineControl, 2));
  BenchInfo(BENCH_LINE()
                .Add("driver: LPC 0:31.0 register 0x80 = ")
                .AddHex(PciConfigRead32(kLpcDevice, 0, kLpcDecodeRegister), 8));

  BenchInfo(BENCH_LINE().Add("bench: starting the sample client"));
  EFI_STATUS LoadStatus;
  EFI_STATUS StartStatus;
  EFI_HANDLE Client;
  BenchLoadAndStart(BENCH_CLIENT_PATH, &LoadStatus, &StartStatus, &Client);
  BenchCheckEqual("client-load-status", LoadStatus, EFI_SUCCESS);
  BenchCheckEqual("client-status", StartStatus, EFI_SUCCESS);

  for (UINTN Index = 0; Index < RecorderMarkCount(); Index++) {
    CONST RECORDED_MARK &Mark = RecorderMark(Index);
    BenchInfo(BENCH_LINE()
                  .Add("recorder: ")
                  .Add(Mark.Kind == MARK_KIND::Start ? "start" : "end")
                  .Add(" mark through the ")
                  .Add(Mark.Extended ? "extended" : "basic")
                  .Add(" performance protocol"));
    BenchInfo(BENCH_LINE().Add("recorder:   token ").Add(Mark.TokenText).Add(", module ").Add(Mark.ModuleText));
    BenchInfo(BENCH_LINE()
                  .Add("recorder:   handle ")
                  .Add(Mark.Handle == Client ? "the client's image" : "unknown")
                  .Add(", time stamp ")
                  .AddDecimal(Mark.TimeStamp)
                  .Add(", identifier ")
                  .AddDecimal(Mark.Identifier));
  }
  CheckClientMarks(Client);
}

// The sample client's marks, in the order it makes them: an outer region around three stages.
struct CLIENT_MARK {
  MARK_KIND Kind;
  CONST CHAR8 *Token;
};
static constexpr CLIENT_MARK kClientMarks[] = {
    {MARK_KIND::Start, "SampleWork"}, {MARK_KIND::Start, "Stage5ms"}, {MARK_KIND::End, "Stage5ms"},
    {MARK_KIND::Start, "Stage10ms"},  {MARK_KIND::End, "Stage10ms"},  {MARK_KIND::Start, "Stage20ms"},
    {MARK_KIND::End, "Stage20ms"},    {MARK_KIND::End, "SampleWork"},
};
static constexpr UINTN kClientMarkCount = sizeof(kClientMarks) / sizeof(kClientMarks[0]);

// The client passes time stamp 0 ("now"), which the recorder keeps or stamps.
static VOID CheckClientMarks(EFI_HANDLE Client, BOOLEAN Extended, RECORDER_TIME Time) {
  CheckMarkCount(kClientMarkCount);
  UINTN Wrong = 0;
  for (UINTN Index = 0; Index < kClientMarkCount && Index < RecorderMarkCount(); Index++) {
    CONST RECORDED_MARK &Mark = RecorderMark(Index);
    Wrong +=
        !(Mark.Kind == kClientMarks[Index].Kind && Mark.Extended == Extended && Mark.Handle == Client &&
          AsciiEqual(Mark.TokenText, kClientMarks[Index].Token) && AsciiEqual(Mark.ModuleText, "ZelmoSampleClient") &&
          (Mark.TimeStamp == 0) == (Time == RECORDER_TIME::AsGiven) && Mark.Identifier == 0);
  }
  BenchCheckCount("client-marks-as-made", Wrong, 0);
}

// ---- The recorder driver with the measurement driver, the sample client and the report.

// The recorder's own members, called on by the bench's counting ones put in their place.
static PERFORMANCE_EX_PROTOCOL mRecorderMembers;
static UINTN mRecorderStarts;
static UINTN mRecorderEnds;

static EFI_STATUS EFIAPI CountStartGaugeEx(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                           UINT64 TimeStamp, UINT32 Identifier) {
  mRecorderStarts++;
  return mRecorderMembers.StartGaugeEx(Handle, Token, Module, TimeStamp, Identifier);
}

static EFI_STATUS EFIAPI CountEndGaugeEx(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                         UINT32 Identifier) {
  mRecorderEnds++;
  return mRecorderMembers.EndGaugeEx(Handle, Token, Module, TimeStamp, Identifier);
}

// The marks in the log: its records less the recorder's own of the boot.
static UINT64 RecorderCount(ZELMO_PERFORMANCE_RECORDER_PROTOCOL *Recorder) {
  ZELMO_PERFORMANCE_RECORDER_STATISTICS Statistics = {};
  ZELMO_BOOT_RECORD_STATISTICS Boot = {};
  return EFI_ERROR(Recorder->GetStatistics(Recorder, &Statistics)) ||
                 EFI_ERROR(Recorder->GetBootRecordStatistics(Recorder, &Boot))
             ? ~0ULL
             : Statistics.Count - Boot.Count;
}

// The client's regions as the recorder keeps them, in start order, among the recorder's own
// records of the boot.
static VOID CheckRecordedRegions(PERFORMANCE_EX_PROTOCOL *Recorder, EFI_HANDLE Client) {
  static constexpr CONST CHAR8 *kTokens[] = {"SampleWork", "Stage5ms", "Stage10ms", "Stage20ms"};
  static constexpr UINTN kTokenCount = sizeof(kTokens) / sizeof(kTokens[0]);
  UINTN Wrong = 0;
  UINTN Marks = 0;
  VOID *Entry = NULL;
  for (UINTN Key = 0; !EFI_ERROR(Recorder->GetGaugeEx(Key, &Entry)) && Entry != NULL; Key++) {
    CONST auto &Record = *static_cast<CONST GAUGE_DATA_ENTRY_EX *>(Entry);
    if (ZelmoRecordKindOf(Record.Identifier) != ZelmoRecordMark) {
      continue;
    }
    Wrong += !(Marks < kTokenCount && Record.Handle == reinterpret_cast<UINTN>(Client) &&
               AsciiEqual(Record.Token, kTokens[Marks]) && AsciiEqual(Record.Module, "ZelmoSampleClient") &&
               Record.Identifier == 0 && Record.StartTimeStamp != 0 && Record.EndTimeStamp > Record.StartTimeStamp);
    Marks++;
  }
  BenchCheckCount("recorded-regions-as-marked", Wrong, 0);
  BenchCheckCount("recorded-marks", Marks, kTokenCount);
}

// Time-stamp ticks per mark, loop included, averaged over kCostedMarks: a start, and a start with
// its end (the end then finds its start as the most recent record), through the driver into the
// recorder and straight into the recorder. Figures for a reader, not checks: they count
// instructions only under QEMU's -icount shift=0, where one tick is one instruction.
static constexpr UINTN kCostedMarks = 100;
static UINT8 mCostHandle;

static VOID ReportMarkCost(PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement, PERFORMANCE_EX_PROTOCOL *Recorder) {
  UINT64 Ticks[4];
  UINT64 Before = AsmReadTsc();
  for (UINTN Index = 0; Index < kCostedMarks; Index++) {
    Measurement->StartMeasurement(Measurement, &mCostHandle, "CostStart", "ZelmoBench", 0);
  }
  Ticks[0] = AsmReadTsc() - Before;
  Before = AsmReadTsc();
  for (UINTN Index = 0; Index < kCostedMarks; Index++) {
    Measurement->StartMeasurement(Measurement, &mCostHandle, "CostPair", "ZelmoBench", 0);
    Measurement->EndMeasurement(Measurement, &mCostHandle, "CostPair", "ZelmoBench", 0);
  }
  Ticks[1] = AsmReadTsc() - Before;
  Before = AsmReadTsc();
  for (UINTN Index = 0; Index < kCostedMarks; Index++) {
    Recorder->StartGaugeEx(&mCostHandle, "DirectStart", "ZelmoBench", 0, 0);
  }
  Ticks[2] = AsmReadTsc() - Before;
  Before = AsmReadTsc();
  for (UINTN Index = 0; Index < kCostedMarks; Index++) {
    Recorder->StartGaugeEx(&mCostHandle, "DirectPair", "ZelmoBench", 0, 0);
    Recorder->EndGaugeEx(&mCostHandle, "DirectPair", "ZelmoBench", 0, 0);
  }
  Ticks[3] = AsmReadTsc() - Before;
  static constexpr CONST CHAR8 *kWhat[] = {"a start through the driver", "a start and its end through the driver",
                                           "a start into the recorder", "a start and its end into the recorder"};
  for (UINTN Kind = 0; Kind < 4; Kind++) {
    BenchInfo(BENCH_LINE().Add("cost: ").AddDecimal(Ticks[Kind] / kCostedMarks).Add(" ticks for ").Add(kWhat[Kind]));
  }
}

// The recorder first, as a firmware without performance protocols would load it; the client
// before the driver records nothing, so every record after it came through the driver. The report
// then prints the table and writes marks.csv and timeline.svg, which run-scenario.sh checks.
static VOID ScenarioRecorderReport(VOID) {
  EFI_STATUS LoadStatus;
  EFI_STATUS StartStatus;
  EFI_HANDLE Image;
  BenchLoadAndStart(BENCH_RECORDER_PATH, &LoadStatus, &StartStatus, &Image);
  BenchCheckEqual("recorder-load-status", LoadStatus, EFI_SUCCESS);
  BenchCheckEqual("recorder-start-status", StartStatus, EFI_SUCCESS);
  VOID *Extended = NULL;
  VOID *Basic = NULL;
  VOID *Recorder = NULL;
  gBS->LocateProtocol(&gPerformanceExProtocolGuid, NULL, &Extended);
  gBS->LocateProtocol(&gPerformanceProtocolGuid, NULL, &Basic);
  gBS->LocateProtocol(&gZelmoPerformanceRecorderProtocolGuid, NULL, &Recorder);
  if (!BenchCheck("recorder-protocols-installed", Extended != NULL && Basic != NULL && Recorder != NULL)) {
    return;
  }
  auto *RecorderEx = static_cast<PERFORMANCE_EX_PROTOCOL *>(Extended);
  auto *Statistics = static_cast<ZELMO_PERFORMANCE_RECORDER_PROTOCOL *>(Recorder);
  mRecorderMembers = *RecorderEx;
  RecorderEx->StartGaugeEx = CountStartGaugeEx;
  RecorderEx->EndGaugeEx = CountEndGaugeEx;

  BenchLoadAndStart(BENCH_RECORDER_PATH, &LoadStatus, &StartStatus, &Image);
  BenchCheckEqual("second-recorder-start-status", StartStatus, EFI_ALREADY_STARTED);

  EFI_HANDLE Client;
  BenchLoadAndStart(BENCH_CLIENT_PATH, &LoadStatus, &StartStatus, &Client);
  BenchCheckEqual("client-without-driver-status", StartStatus, EFI_NOT_FOUND);
  BenchCheckCount("records-without-driver", RecorderCount(Statistics), 0);

  PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement = LoadDriverOnce();
  if (Measurement != NULL) {
    BenchLoadAndStart(BENCH_CLIENT_PATH, &LoadStatus, &StartStatus, &Client);
    BenchCheckEqual("client-status", StartStatus, EFI_SUCCESS);
    BenchCheckCount("recorder-starts", mRecorderStarts, 4);
    BenchCheckCount("recorder-ends", mRecorderEnds, 4);
    CheckRecordedRegions(RecorderEx, Client);
  }
  *RecorderEx = mRecorderMembers;

  BenchMarker("report-begin");
  BenchLoadAndStart(BENCH_REPORT_PATH, &LoadStatus, &StartStatus, &Image);
  BenchMarker("report-end");
  BenchCheckEqual("report-load-status", LoadStatus, EFI_SUCCESS);
  BenchCheckEqual("report-status", StartStatus, EFI_SUCCESS);
  if (Measurement != NULL) {
    ReportMarkCost(Measurement, RecorderEx);
  }
}

// The same under enforced Secure Boot, every image signed with a key in db.
static VOID ScenarioSecureBootReport(VOID) {
  if (BenchCheckSecureBootEnforced()) {
    ScenarioRecorderReport();
  }
}

// Firmware whose own recorder offers only the basic protocol: the report reads the client's
// regions through GetGauge. That recorder stamps 0 with the counter, as firmware does, and has no
// protocol of ours that counts drops, so the report must say it cannot count them; run-scenario.sh
// checks the table and the files.
static VOID ScenarioReportBasic(VOID) {
  BenchCheckEqual("recorder-installed", RecorderInstall(RECORDER_FLAVOR::Basic, RECORDER_TIME::ZeroIsNow), EFI_SUCCESS);
  if (LoadDriverOnce() == NULL) {
    return;
  }
  EFI_STATUS LoadStatus;
  EFI_STATUS StartStatus;
  EFI_HANDLE Image;
  BenchLoadAndStart(BENCH_CLIENT_PATH, &LoadStatus, &StartStatus, &Image);
  BenchCheckEqual("client-status", StartStatus, EFI_SUCCESS);
  CheckClientMarks(Image, FALSE, RECORDER_TIME::ZeroIsNow);

  BenchMarker("report-begin");
  BenchLoadAndStart(BENCH_REPORT_PATH, &LoadStatus, &StartStatus, &Image);
  BenchMarker("report-end");
  BenchCheckEqual("report-load-status", LoadStatus, EFI_SUCCESS);
  BenchCheckEqual("report-status", StartStatus, EFI_SUCCESS);
}

// The report's writing over a longer file that the volume will not delete: run-scenario.sh finds
// the new text alone in it.
static VOID ScenarioReportDeleteWarning(VOID) { BenchWriteOverAKeptFile(); }

// Exact instruction counts, under -icount shift=0: the driver's start-up against an image that
// returns at once; marks through the protocol and by direct calls, while no performance protocol
// exists, into the recorder driver and into a minimal recorder; and a second load, whose
// assertion line goes out on the UART. The start-ups happen once per boot; the empty image's is
// the smallest of three.
static constexpr UINTN kEmptyImageRounds = 3;
static constexpr UINTN kConnectRounds = 4;

// StartImage of the empty image through Service (the table's when NULL), the smallest of
// kEmptyImageRounds fresh loads.
static UINT64 CountEmptyImageStart(EFI_IMAGE_START Service = NULL) {
  UINT64 EmptyStart = kNotCounted;
  for (UINTN Round = 0; Round < kEmptyImageRounds; Round++) {
    EFI_HANDLE Image;
    EFI_STATUS Status = BenchLoad(BENCH_EMPTY_IMAGE_PATH, &Image);
    CONST UINT64 Instructions = EFI_ERROR(Status) ? kNotCounted : CountStartImage(Image, &Status, Service);
    if (!EFI_ERROR(Status) && Instructions < EmptyStart) {
      EmptyStart = Instructions;
    }
  }
  return EmptyStart;
}

// A handle with one interface no driver takes: ConnectController asks every driver and finds none.
static EFI_GUID mUnclaimedGuid = {0x5A454C4D, 0x4F43, 0x4F4E, {0x4E, 0x45, 0x43, 0x54, 0x4E, 0x4F, 0x4E, 0x45}};
static UINT8 mUnclaimedInterface;

static UINT64 CountUnclaimedConnect(EFI_CONNECT_CONTROLLER Service, EFI_HANDLE Controller) {
  EFI_STATUS Status = EFI_NOT_READY;
  CONST UINT64 Instructions = CountConnectController(Service, Controller, kConnectRounds, &Status);
  return Status == EFI_NOT_READY ? kNotCounted : Instructions;
}

// The records a boot of the firmware image leaves in the log by the time the shell starts
// (bench.boot-records-firmware): the firmware's images and connects.
static constexpr UINT64 kBootLogRecords = 330;

static VOID ScenarioExactCount(VOID) {
  CONST UINT64 EmptyStart = BenchReportCount("start-empty-image", CountEmptyImageStart());
  EFI_HANDLE Unclaimed = NULL;
  gBS->InstallMultipleProtocolInterfaces(&Unclaimed, &mUnclaimedGuid, &mUnclaimedInterface, NULL);
  // The firmware's own services, which the recorder's wrappers call in the end.
  CONST EFI_IMAGE_START FirmwareStartImage = gBS->StartImage;
  CONST EFI_CONNECT_CONTROLLER FirmwareConnect = gBS->ConnectController;
  BenchReportCount("connect-unclaimed", CountUnclaimedConnect(FirmwareConnect, Unclaimed));

  UINT64 DriverStart = kNotCounted;
  PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement = LoadDriverOnce(&DriverStart);
  BenchReportCount("start-driver", DriverStart);
  BenchReportDifference("driver-start-up", DriverStart, EmptyStart);
  if (Measurement == NULL) {
    return;
  }
  CountMarksWithoutRecorder(Measurement);

  BenchStartRecorder();
  VOID *Extended = NULL;
  VOID *Statistics = NULL;
  gBS->LocateProtocol(&gPerformanceExProtocolGuid, NULL, &Extended);
  gBS->LocateProtocol(&gZelmoPerformanceRecorderProtocolGuid, NULL, &Statistics);
  if (BenchCheck("recorder-protocols-installed", Extended != NULL && Statistics != NULL)) {
    CountMarksInto(Measurement, static_cast<PERFORMANCE_EX_PROTOCOL *>(Extended));
    // The pair that found it and the counted pairs, through the driver and direct.
    BenchCheckCount("recorder-records", RecorderCount(static_cast<ZELMO_PERFORMANCE_RECORDER_PROTOCOL *>(Statistics)),
                    1 + 2 * kCountedMarkRounds);
    // Through the recorder's wrappers, each call making one record, against the firmware's own
    // services called at the same point of the boot.
    CONST UINT64 Original = BenchReportCount("start-empty-image-firmware", CountEmptyImageStart(FirmwareStartImage));
    BenchReportDifference("start-image-wrapper", BenchReportCount("start-empty-image-wrapped", CountEmptyImageStart()),
                          Original);
    CONST UINT64 OriginalConnect =
        BenchReportCount("connect-unclaimed-firmware", CountUnclaimedConnect(FirmwareConnect, Unclaimed));
    BenchReportDifference(
        "connect-controller-wrapper",
        BenchReportCount("connect-unclaimed-wrapped", CountUnclaimedConnect(gBS->ConnectController, Unclaimed)),
        OriginalConnect);
    CountMarksAsTheLogFills(static_cast<PERFORMANCE_EX_PROTOCOL *>(Extended),
                            static_cast<ZELMO_PERFORMANCE_RECORDER_PROTOCOL *>(Statistics), kBootLogRecords);
  }

  UINT64 SecondStart = kNotCounted;
  LoadDriverAgainWithBreakpointHandler(&SecondStart);
  BenchReportCount("start-second-copy", SecondStart);
  BenchReportDifference("second-load", SecondStart, EmptyStart);
}

struct BENCH_SCENARIO {
  CONST CHAR8 *Name;
  VOID (*Run)(VOID);
};

// Scenario names, one per entry of Tests/Bench/Scenarios.cmake. A scenario function without an
// entry stays unused and fails the build, an entry without its function does too.
#include "BenchScenarios.h"

// Scenario.txt is read into a buffer of this size, its terminating NUL included.
static constexpr UINTN kScenarioNameCapacity = 32;

static constexpr BOOLEAN ScenarioNamesFit(VOID) {
  for (CONST BENCH_SCENARIO &Scenario : kScenarios) {
    UINTN Length = 0;
    while (Scenario.Name[Length] != '\0') {
      Length++;
    }
    if (Length >= kScenarioNameCapacity) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(ScenarioNamesFit(), "a scenario name in Tests/Bench/Scenarios.cmake is longer than 31 characters");

UINT64 gBenchEntryCounter;

extern "C" EFI_STATUS EFIAPI BenchMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gBenchEntryCounter = ReadInstructionCounter();
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  // The boot manager arms a watchdog for the boot option; the script's time limit replaces it.
  gBS->SetWatchdogTimer(0, 0, 0, NULL);

  CHAR8 Scenario[kScenarioNameCapacity];
  EFI_STATUS Status = BenchReadFile(BENCH_SCENARIO_PATH, Scenario, sizeof(Scenario));
  for (UINTN Index = 0; Scenario[Index] != '\0'; Index++) {
    if (Scenario[Index] == '\r' || Scenario[Index] == '\n' || Scenario[Index] == ' ') {
      Scenario[Index] = '\0';
      break;
    }
  }
  BenchPrint(BENCH_LINE().Add("ZELMO-BENCH: begin ").Add(Scenario));

  CONST BENCH_SCENARIO *Chosen = NULL;
  for (CONST BENCH_SCENARIO &Candidate : kScenarios) {
    if (!EFI_ERROR(Status) && AsciiEqual(Candidate.Name, Scenario)) {
      Chosen = &Candidate;
    }
  }
  if (BenchCheck("scenario-known", Chosen != NULL, BENCH_LINE().Add(Scenario))) {
    Chosen->Run();
  }
  BenchEnd(Scenario);

  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}
