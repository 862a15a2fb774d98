// The report: an EFI application, started from the shell (fs0:\ZelmoReport.efi) or as a boot
// program. It reads the log of whatever performance protocol the firmware has, prints the table
// on the console and writes marks.csv and timeline.svg to the volume it was started from.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/FileVolumeLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Performance.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/ZelmoPerformanceRecorder.h>

#include "ReportFile.h"
#include "ReportLog.h"
#include "ReportRender.h"

EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gEfiSimpleFileSystemProtocolGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID gPerformanceProtocolGuid = PERFORMANCE_PROTOCOL_GUID;
EFI_GUID gPerformanceExProtocolGuid = PERFORMANCE_EX_PROTOCOL_GUID;
EFI_GUID gZelmoPerformanceRecorderProtocolGuid = ZELMO_PERFORMANCE_RECORDER_PROTOCOL_GUID;

static EFI_SYSTEM_TABLE *mSystemTable;
static EFI_BOOT_SERVICES *mBootServices;

// Records the report takes: as many as the recorder may be built to hold. A firmware recorder of
// another kind that hands out more is reported as cut.
static constexpr UINTN kMaximumRecords = ZELMO_PERFORMANCE_RECORDER_MAXIMUM_CAPACITY;
static GAUGE_DATA_ENTRY mRecords[kMaximumRecords];
static REPORT_REGION mRegions[kMaximumRecords];
static REPORT_MODULE mModules[kMaximumRecords];

// The counter is measured over this long a Stall: long enough that the call's own cost is lost in
// it, short enough not to be noticed.
static constexpr UINTN kCalibrationMicroseconds = 50000;

// ---- Console: the text as plain lines, each "\n" sent as CR LF.

static VOID EFIAPI ConsoleWrite(VOID *, CONST CHAR8 *Text, UINTN Length) {
  CHAR16 Buffer[129];
  UINTN Used = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Used + 2 >= sizeof(Buffer) / sizeof(Buffer[0])) {
      Buffer[Used] = 0;
      mSystemTable->ConOut->OutputString(mSystemTable->ConOut, Buffer);
      Used = 0;
    }
    if (Text[Index] == '\n') {
      Buffer[Used++] = '\r';
    }
    Buffer[Used++] = static_cast<CHAR16>(static_cast<UINT8>(Text[Index]));
  }
  Buffer[Used] = 0;
  mSystemTable->ConOut->OutputString(mSystemTable->ConOut, Buffer);
}

static VOID ConsoleWriteLine(CONST REPORT_TEXT &Line) {
  ConsoleWrite(NULL, Line.Text, Line.Length);
  ConsoleWrite(NULL, "\n", 1);
}

// ---- Files: each made whole or not at all, in the root of the volume the report came from.

static VOID RenderCsv(CONST REPORT &Report, CONST REPORT_SINK &Sink) { ReportRenderCsv(Report, Sink); }
static VOID RenderSvg(CONST REPORT &Report, CONST REPORT_SINK &Sink) { ReportRenderSvg(Report, Sink); }

struct REPORT_FILE {
  CONST CHAR8 *Name;
  REPORT_RENDER Render;
};

static constexpr REPORT_FILE kFiles[] = {
    {"marks.csv", RenderCsv},
    {"timeline.svg", RenderSvg},
};
static constexpr UINTN kFileCount = sizeof(kFiles) / sizeof(kFiles[0]);

// "marks.csv and timeline.svg", "a, b and c"
static REPORT_TEXT &AddFileNames(REPORT_TEXT &Text) {
  for (UINTN Index = 0; Index < kFileCount; Index++) {
    Text.Add(Index == 0 ? "" : Index + 1 == kFileCount ? " and " : ", ").Add(kFiles[Index].Name);
  }
  return Text;
}

static EFI_STATUS WriteFiles(EFI_HANDLE ImageHandle, CONST REPORT &Report) {
  VOID *Interface = NULL;
  EFI_STATUS Status = mBootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Root = NULL;
  Status = OpenVolumeRoot(mBootServices, static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Every file is opened before any is written, so that a volume that refuses one gets none.
  EFI_FILE_PROTOCOL *Files[kFileCount] = {};
  UINT64 Written[kFileCount] = {};
  for (UINTN Index = 0; Index < kFileCount && !EFI_ERROR(Status); Index++) {
    CHAR8 Path[32] = "\\";
    for (UINTN At = 0; kFiles[Index].Name[At] != '\0' && At + 2 < sizeof(Path); At++) {
      Path[At + 1] = kFiles[Index].Name[At];
    }
    Status = ReportCreateFile(Root, Path, &Files[Index]);
  }
  for (UINTN Index = 0; Index < kFileCount && !EFI_ERROR(Status); Index++) {
    Status = ReportFillFile(Files[Index], Report, kFiles[Index].Render, &Written[Index]);
  }
  for (EFI_FILE_PROTOCOL *File : Files) {
    if (File != NULL) {
      CONST EFI_STATUS Closed = File->Close(File);
      Status = EFI_ERROR(Status) ? Status : Closed;
    }
  }
  Root->Close(Root);
  if (!EFI_ERROR(Status)) {
    REPORT_TEXT Line;
    Line.Add("ZelmoReport: wrote ");
    for (UINTN Index = 0; Index < kFileCount; Index++) {
      Line.Add(Index == 0 ? "" : Index + 1 == kFileCount ? " and " : ", ").Add(kFiles[Index].Name);
      Line.Add(" (").AddDecimal(Written[Index]).Add(" bytes)");
    }
    ConsoleWriteLine(Line);
  }
  return Status;
}

// ---- The log

// The recorder's own records of the boot (images loaded, starts, connects: ZELMO_RECORD_KIND),
// kept apart from the marks and listed after the table, by kind and name in log order, until the
// report gives them sections of their own.
static GAUGE_DATA_ENTRY mBootRecords[kMaximumRecords];
static UINT8 mBootRecordKinds[kMaximumRecords];
static UINTN mBootRecordCount;

// Copies every record, through the extended protocol when there is one. Cut is set when the log
// holds more than the report takes.
static UINTN ReadLog(PERFORMANCE_EX_PROTOCOL *Extended, PERFORMANCE_PROTOCOL *Basic, BOOLEAN *Cut) {
  UINTN Count = 0;
  mBootRecordCount = 0;
  for (UINTN Key = 0;; Key++) {
    VOID *Entry = NULL;
    CONST EFI_STATUS Status = Extended != NULL ? Extended->GetGaugeEx(Key, &Entry) : Basic->GetGauge(Key, &Entry);
    if (EFI_ERROR(Status) || Entry == NULL) {
      break;
    }
    CONST ZELMO_RECORD_KIND Kind = Extended != NULL
                                       ? ZelmoRecordKindOf(static_cast<CONST GAUGE_DATA_ENTRY_EX *>(Entry)->Identifier)
                                       : ZelmoRecordMark;
    if (Kind != ZelmoRecordMark) {
      if (mBootRecordCount < kMaximumRecords) {
        mBootRecordKinds[mBootRecordCount] = static_cast<UINT8>(Kind);
        mBootRecords[mBootRecordCount++] = *static_cast<CONST GAUGE_DATA_ENTRY *>(Entry);
      }
      continue;
    }
    if (Count == kMaximumRecords) {
      *Cut = TRUE;
      break;
    }
    // The extended record begins with the basic one.
    mRecords[Count++] = *static_cast<CONST GAUGE_DATA_ENTRY *>(Entry);
  }
  return Count;
}

// Ticks as microseconds at Frequency (Hz), without overflow for any counter of a boot.
static UINT64 MicrosecondsOf(UINT64 Ticks, UINT64 Frequency) {
  CONST UINT64 PerMillisecond = Frequency / 1000 != 0 ? Frequency / 1000 : 1;
  return Ticks / PerMillisecond * 1000 + Ticks % PerMillisecond * 1000 / PerMillisecond;
}

// One line a record: its start in ms since the counter's 0, its length in ms ("-" for a region
// still open; for an image loaded, the time until the next image), its token and its module.
static VOID ListBootRecords(UINT64 Frequency) {
  if (mBootRecordCount == 0) {
    return;
  }
  ConsoleWriteLine(
      REPORT_TEXT().Add("Boot records: ").AddDecimal(mBootRecordCount).Add(" (images loaded, starts, connects)"));
  ConsoleWriteLine(
      REPORT_TEXT().Add("  start ms  length ms  kind and name; an image's length is until the next image"));
  auto Shown = [](CHAR8 Character) {
    return Character == '\0' || (Character >= 0x20 && Character < 0x7F) ? Character : '?';
  };
  for (UINTN Index = 0; Index < mBootRecordCount; Index++) {
    CONST GAUGE_DATA_ENTRY &Record = mBootRecords[Index];
    CONST BOOLEAN Load = mBootRecordKinds[Index] == ZelmoRecordImageLoaded;
    UINT64 End = Record.EndTimeStamp;
    if (Load) {
      End = 0;
      for (UINTN Next = Index + 1; Next < mBootRecordCount && End == 0; Next++) {
        if (mBootRecordKinds[Next] == ZelmoRecordImageLoaded &&
            mBootRecords[Next].StartTimeStamp >= Record.StartTimeStamp) {
          End = mBootRecords[Next].StartTimeStamp;
        }
      }
    }
    CHAR8 Token[PERFORMANCE_STRING_SIZE];
    CHAR8 Module[PERFORMANCE_STRING_SIZE];
    for (UINTN At = 0; At < PERFORMANCE_STRING_SIZE; At++) {
      Token[At] = Shown(Record.Token[At]);
      Module[At] = Shown(Record.Module[At]);
    }
    Token[PERFORMANCE_STRING_SIZE - 1] = '\0';
    Module[PERFORMANCE_STRING_SIZE - 1] = '\0';
    REPORT_TEXT Start;
    Start.AddMilliseconds(MicrosecondsOf(Record.StartTimeStamp, Frequency));
    REPORT_TEXT Length;
    if (End >= Record.StartTimeStamp && End != 0) {
      Length.AddMilliseconds(MicrosecondsOf(End - Record.StartTimeStamp, Frequency));
    } else {
      Length.Add("-");
    }
    ConsoleWriteLine(REPORT_TEXT()
                         .AppendRight(Start, 10)
                         .AppendRight(Length, 11)
                         .Add("  ")
                         .Add(Token)
                         .Add(" ")
                         .Add(Module)
                         .Add(Record.EndTimeStamp == 0 ? " (open)" : ""));
  }
}

static UINT64 MeasureCounterFrequency(VOID) {
  CONST UINT64 Before = AsmReadTsc();
  mBootServices->Stall(kCalibrationMicroseconds);
  CONST UINT64 After = AsmReadTsc();
  return (After - Before) * (1000000 / kCalibrationMicroseconds);
}

extern "C" EFI_STATUS EFIAPI ReportMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;

  VOID *Interface = NULL;
  PERFORMANCE_EX_PROTOCOL *Extended = NULL;
  PERFORMANCE_PROTOCOL *Basic = NULL;
  if (!EFI_ERROR(mBootServices->LocateProtocol(&gPerformanceExProtocolGuid, NULL, &Interface))) {
    Extended = static_cast<PERFORMANCE_EX_PROTOCOL *>(Interface);
  } else if (!EFI_ERROR(mBootServices->LocateProtocol(&gPerformanceProtocolGuid, NULL, &Interface))) {
    Basic = static_cast<PERFORMANCE_PROTOCOL *>(Interface);
  }
  if (Extended == NULL && Basic == NULL) {
    ConsoleWriteLine(REPORT_TEXT().Add("ZelmoReport: no performance protocol in this firmware;"));
    ConsoleWriteLine(REPORT_TEXT().Add("ZelmoReport: load ZelmoPerformanceRecorderDxe.efi first, then the drivers"));
    return EFI_NOT_FOUND;
  }

  REPORT_COUNTS Counts = {};
  ZELMO_PERFORMANCE_RECORDER_STATISTICS Statistics = {};
  Interface = NULL;
  if (!EFI_ERROR(mBootServices->LocateProtocol(&gZelmoPerformanceRecorderProtocolGuid, NULL, &Interface)) &&
      Interface != NULL) {
    auto *Recorder = static_cast<ZELMO_PERFORMANCE_RECORDER_PROTOCOL *>(Interface);
    if (!EFI_ERROR(Recorder->GetStatistics(Recorder, &Statistics))) {
      Counts = {TRUE, Statistics.Capacity, Statistics.DroppedMarks, Statistics.UnmatchedEnds};
    }
  }

  BOOLEAN Cut = FALSE;
  CONST UINTN Count = ReadLog(Extended, Basic, &Cut);
  ConsoleWriteLine(REPORT_TEXT()
                       .Add("ZelmoReport: ")
                       .AddDecimal(Count)
                       .Add(" records through the ")
                       .Add(Extended != NULL ? "extended" : "basic")
                       .Add(" performance protocol")
                       .Add(Cut ? ", the rest not taken" : ""));

  CONST UINT64 Frequency = MeasureCounterFrequency();
  REPORT Report;
  EFI_STATUS Status = ReportBuild(Report, mRecords, Count, mRegions, mModules, Frequency, Counts);
  if (EFI_ERROR(Status)) {
    ConsoleWriteLine(REPORT_TEXT()
                         .Add("ZelmoReport: the time-stamp counter ran at ")
                         .AddDecimal(Frequency)
                         .Add(" Hz over Stall, which no report can use"));
    return Status;
  }
  ReportRenderTable(Report, "measured against Stall(50 ms)", REPORT_SINK{ConsoleWrite, NULL});
  ListBootRecords(Frequency);

  Status = WriteFiles(ImageHandle, Report);
  if (EFI_ERROR(Status)) {
    REPORT_TEXT Line;
    Line.Add("ZelmoReport: ");
    ConsoleWriteLine(AddFileNames(Line).Add(" not written, status ").AddHex(Status, 16));
  }
  return Status;
}
