// The report: an EFI application, started from the shell (fs0:\ZelmoReport.efi) or as a boot
// program. It reads the log of whatever performance protocol the firmware has, and the recorder's
// samples where it samples, prints the table on the console and writes marks.csv, timeline.svg,
// boot.json, samples.folded and flame.svg to the volume it was started from.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/FileVolumeLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Performance.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/ZelmoPerformanceRecorder.h>
#include <Protocol/ZelmoPerformanceSampler.h>

#include "ReportFile.h"
#include "ReportLog.h"
#include "ZelmoReportLib/ReportRender.h"
#include "ZelmoReportLib/ReportSampleRender.h"

EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gEfiSimpleFileSystemProtocolGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID gPerformanceProtocolGuid = PERFORMANCE_PROTOCOL_GUID;
EFI_GUID gPerformanceExProtocolGuid = PERFORMANCE_EX_PROTOCOL_GUID;
EFI_GUID gZelmoPerformanceRecorderProtocolGuid = ZELMO_PERFORMANCE_RECORDER_PROTOCOL_GUID;
EFI_GUID gZelmoPerformanceSamplerProtocolGuid = ZELMO_PERFORMANCE_SAMPLER_PROTOCOL_GUID;

static EFI_SYSTEM_TABLE *mSystemTable;
static EFI_BOOT_SERVICES *mBootServices;

// Records the report takes: as many as the recorder may be built to hold. A firmware recorder of
// another kind that hands out more is reported as cut.
static constexpr UINTN kMaximumRecords = ZELMO_PERFORMANCE_RECORDER_MAXIMUM_CAPACITY;
static GAUGE_DATA_ENTRY mRecords[kMaximumRecords];
static REPORT_KIND mKinds[kMaximumRecords];
static REPORT_REGION mRegions[kMaximumRecords];
static REPORT_MODULE mModules[kMaximumRecords];
static UINT64 mRegionSamples[kMaximumRecords];
static UINT64 mSampledUs[kMaximumRecords];

// Samples and images the report takes: over six seconds of samples at 10 kHz, where the boot to
// the shell under QEMU takes one. A sampler that holds more is reported as cut.
static constexpr UINTN kMaximumSamples = 65536;
static constexpr UINTN kMaximumSampledImages = 1024;
static REPORT_SAMPLE mSamples[kMaximumSamples];
static REPORT_SAMPLED_IMAGE mSampledImages[kMaximumSampledImages];
static UINT32 mRanking[kMaximumSampledImages];
// Set once the samples are attributed; the sampled files are empty without it.
static REPORT_SAMPLING mSampling;
static BOOLEAN mSampled;

// Without the recorder's frequency, the counter is measured over this long a Stall: long enough
// that the call's own cost is lost in it, short enough not to be noticed.
static constexpr UINTN kCalibrationMicroseconds = 50000;

// Where the report's counter frequency came from, as the table says it.
static constexpr CONST CHAR8 *kRecorderFrequency = "the recorder's, from the firmware's timer";
static constexpr CONST CHAR8 *kStallFrequency = "measured against Stall(50 ms)";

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
static VOID RenderTrace(CONST REPORT &Report, CONST REPORT_SINK &Sink) { ReportRenderTrace(Report, Sink); }

static VOID NoStacks(CONST VOID *, REPORT_STACK_VISIT, VOID *) {}

static REPORT_STACKS SampledStacks(VOID) {
  return mSampled ? ReportSampledStacks(mSampling) : REPORT_STACKS{NoStacks, NULL, 0};
}
static VOID RenderFolded(CONST REPORT &, CONST REPORT_SINK &Sink) { ReportRenderFolded(SampledStacks(), Sink); }
static VOID RenderFlame(CONST REPORT &, CONST REPORT_SINK &Sink) { ReportRenderFlame(SampledStacks(), Sink); }

struct REPORT_FILE {
  CONST CHAR8 *Name;
  REPORT_RENDER Render;
};

static constexpr REPORT_FILE kFiles[] = {
    {"marks.csv", RenderCsv},         {"timeline.svg", RenderSvg}, {"boot.json", RenderTrace},
    {"samples.folded", RenderFolded}, {"flame.svg", RenderFlame},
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

// The recorder's samples charged to the images and regions of Report, when it samples.
static VOID AttributeSamples(REPORT &Report) {
  VOID *Interface = NULL;
  if (EFI_ERROR(mBootServices->LocateProtocol(&gZelmoPerformanceSamplerProtocolGuid, NULL, &Interface)) ||
      Interface == NULL) {
    return;  // a recorder that does not sample, or none: the table as it always was
  }
  auto *Sampler = static_cast<ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *>(Interface);
  ZELMO_SAMPLER_STATISTICS Statistics = {};
  CONST ZELMO_SAMPLE *Samples = NULL;
  CONST ZELMO_SAMPLED_IMAGE *Images = NULL;
  UINTN SampleCount = 0;
  UINTN ImageCount = 0;
  if (Sampler->Revision < ZELMO_PERFORMANCE_SAMPLER_PROTOCOL_REVISION ||
      EFI_ERROR(Sampler->GetStatistics(Sampler, &Statistics)) ||
      EFI_ERROR(Sampler->GetSamples(Sampler, &Samples, &SampleCount)) ||
      EFI_ERROR(Sampler->GetImages(Sampler, &Images, &ImageCount))) {
    ConsoleWriteLine(REPORT_TEXT().Add("Where the time went, sampled: the sampler did not answer"));
    return;
  }
  CONST BOOLEAN Cut = SampleCount > kMaximumSamples || ImageCount > kMaximumSampledImages;
  SampleCount = SampleCount < kMaximumSamples ? SampleCount : kMaximumSamples;
  ImageCount = ImageCount < kMaximumSampledImages ? ImageCount : kMaximumSampledImages;
  if (EFI_ERROR(ReportAttributeSamples(mSampling, Report, Statistics, Samples, SampleCount, Images, ImageCount,
                                       mSamples, mSampledImages, mRanking, mRegionSamples, mSampledUs))) {
    ConsoleWriteLine(REPORT_TEXT().Add("Where the time went, sampled: the sampler answered no samples or no images"));
    return;
  }
  mSampled = TRUE;
  if (Cut) {
    ConsoleWriteLine(REPORT_TEXT()
                         .Add("ZelmoReport: the first ")
                         .AddDecimal(SampleCount)
                         .Add(" samples and ")
                         .AddDecimal(ImageCount)
                         .Add(" images taken, the rest not"));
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
    } else {
      Statistics = {};  // nothing of a refused call is taken, its frequency least of all
    }
  }

  BOOLEAN Cut = FALSE;
  CONST UINTN Count = ReportReadLog(Extended, Basic, mRecords, mKinds, kMaximumRecords, &Cut);
  ConsoleWriteLine(REPORT_TEXT()
                       .Add("ZelmoReport: ")
                       .AddDecimal(Count)
                       .Add(" records through the ")
                       .Add(Extended != NULL ? "extended" : "basic")
                       .Add(" performance protocol")
                       .Add(Cut ? ", the rest not taken" : ""));

  // The recorder gives its frequency once its span over the firmware's timer is complete: timed
  // over its whole run rather than one Stall, which emulation stretches.
  CONST BOOLEAN FromRecorder = Statistics.CounterFrequency >= kReportMinimumFrequencyHz &&
                               Statistics.CounterFrequency <= kReportMaximumFrequencyHz;
  CONST UINT64 Frequency = FromRecorder ? Statistics.CounterFrequency : MeasureCounterFrequency();
  REPORT Report;
  EFI_STATUS Status = ReportBuild(Report, mRecords, Count, mRegions, mModules, Frequency, Counts, mKinds);
  if (EFI_ERROR(Status)) {
    ConsoleWriteLine(REPORT_TEXT()
                         .Add("ZelmoReport: the time-stamp counter ran at ")
                         .AddDecimal(Frequency)
                         .Add(" Hz over Stall, which no report can use"));
    return Status;
  }
  // The records are the counter's own readings (the recorder stamps a 0 with it).
  ReportJudgeResetOrigin(Report);
  AttributeSamples(Report);
  ReportRenderTable(Report, FromRecorder ? kRecorderFrequency : kStallFrequency, REPORT_SINK{ConsoleWrite, NULL},
                    mSampled ? &mSampling : NULL);

  Status = WriteFiles(ImageHandle, Report);
  if (EFI_ERROR(Status)) {
    REPORT_TEXT Line;
    Line.Add("ZelmoReport: ");
    ConsoleWriteLine(AddFileNames(Line).Add(" not written, status ").AddHex(Status, 16));
  }
  return Status;
}
