#include "BenchFirmwareImage.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceMeasurement.h>
#include <Protocol/ZelmoPerformanceRecorder.h>

#include "BenchConsole.h"
#include "BenchCount.h"
#include "BenchSampler.h"
#include "Configuration/Common/FirmwareFileConfiguration.h"

namespace {

// A loaded image that the DXE dispatcher started from a firmware volume names its file by a
// PI firmware-file node (media type 4, subtype 6, then the file's GUID) in its file path.
constexpr UINT8 kMediaPiwgFirmwareFile = 0x06;

struct FIRMWARE_FILE_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FileGuid;
};
static_assert(sizeof(FIRMWARE_FILE_NODE) == 20, "a firmware-file node is its header and the GUID");

// The file GUIDs come from the modules' records (kFirmwareFile) through the build, which wrote
// them into the .ffsinfo files the image tool read.
struct OUR_DRIVER {
  CONST CHAR8 *Name;
  CONST CHAR8 *FileGuid;
};
constexpr OUR_DRIVER kRecorder = {"recorder", ZELMO_FILE_GUID_ZelmoPerformanceRecorderDxe};
constexpr OUR_DRIVER kDriver = {"driver", ZELMO_FILE_GUID_ZelmoPerformanceMeasurementDxe};
constexpr OUR_DRIVER kSample = {"sample", ZELMO_FILE_GUID_ZelmoSampleDxe};
static_assert(StartsWithGuidText(kRecorder.FileGuid) && StartsWithGuidText(kDriver.FileGuid) &&
              StartsWithGuidText(kSample.FileGuid));

constexpr UINTN kNotLoaded = ~0ULL;

// Where an image stands among the loaded images, in the order the firmware created their
// handles, and the handle itself.
struct IMAGE_PLACE {
  UINTN Index;
  EFI_HANDLE Handle;
};

BOOLEAN LoadedFromFile(EFI_HANDLE Handle, CONST EFI_GUID &FileGuid) {
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, &Interface)) || Interface == NULL) {
    return FALSE;
  }
  CONST auto *Path = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->FilePath;
  if (Path == NULL || Path->Type != MEDIA_DEVICE_PATH || Path->SubType != kMediaPiwgFirmwareFile ||
      (Path->Length[0] | Path->Length[1] << 8) != sizeof(FIRMWARE_FILE_NODE)) {
    return FALSE;
  }
  // Device path nodes are byte-aligned: the GUID is read byte by byte.
  EFI_GUID Named;
  CONST UINT8 *From = reinterpret_cast<CONST UINT8 *>(Path) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINT8 *To = reinterpret_cast<UINT8 *>(&Named);
  for (UINTN Index = 0; Index < sizeof(Named); Index++) {
    To[Index] = From[Index];
  }
  return GuidsEqual(Named, FileGuid);
}

// The places of our drivers and of the bench among the loaded images, and how many there are.
struct DISPATCH {
  IMAGE_PLACE Recorder;
  IMAGE_PLACE Driver;
  IMAGE_PLACE Sample;
  IMAGE_PLACE Bench;
  UINTN Images;
};

DISPATCH FindImages(VOID) {
  DISPATCH Found = {{kNotLoaded, NULL}, {kNotLoaded, NULL}, {kNotLoaded, NULL}, {kNotLoaded, NULL}, 0};
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, NULL, &Count, &Handles))) {
    return Found;
  }
  Found.Images = Count;
  for (UINTN Index = 0; Index < Count; Index++) {
    struct {
      CONST OUR_DRIVER &Driver;
      IMAGE_PLACE &Place;
    } Ours[] = {{kRecorder, Found.Recorder}, {kDriver, Found.Driver}, {kSample, Found.Sample}};
    for (auto &Our : Ours) {
      if (LoadedFromFile(Handles[Index], GuidFromText(Our.Driver.FileGuid))) {
        Our.Place = {Index, Handles[Index]};
      }
    }
    if (Handles[Index] == gImageHandle) {
      Found.Bench = {Index, Handles[Index]};
    }
  }
  gBS->FreePool(Handles);
  return Found;
}

// Each driver came from the volume and before the bench, the boot program; and in the order the
// image lists them. The info lines give the images loaded before each (those still loaded).
VOID CheckDispatched(CONST DISPATCH &Found, BOOLEAN WithRecorder) {
  struct {
    CONST CHAR8 *Check;
    CONST CHAR8 *Name;
    CONST IMAGE_PLACE &Place;
    BOOLEAN Expected;
  } Rows[] = {
      {"recorder-from-volume", kRecorder.Name, Found.Recorder, WithRecorder},
      {"driver-from-volume", kDriver.Name, Found.Driver, TRUE},
      {"sample-from-volume", kSample.Name, Found.Sample, TRUE},
  };
  for (auto &Row : Rows) {
    BOOLEAN Loaded = Row.Place.Index != kNotLoaded;
    BenchCheck(Row.Check, Loaded == Row.Expected,
               BENCH_LINE().Add(Loaded ? "loaded from its firmware file" : "not loaded from its firmware file"));
    if (Loaded) {
      BenchInfo(BENCH_LINE()
                    .Add("dispatch: ")
                    .Add(Row.Name)
                    .Add(" image ")
                    .AddDecimal(Row.Place.Index)
                    .Add(" of ")
                    .AddDecimal(Found.Images));
    }
  }
  BenchInfo(
      BENCH_LINE().Add("dispatch: bench image ").AddDecimal(Found.Bench.Index).Add(" of ").AddDecimal(Found.Images));
  BOOLEAN InOrder = Found.Driver.Index < Found.Sample.Index && Found.Sample.Index < Found.Bench.Index &&
                    Found.Bench.Index != kNotLoaded;
  if (WithRecorder) {
    InOrder = InOrder && Found.Recorder.Index < Found.Driver.Index;
  }
  BenchCheck("dispatched-in-order-before-the-boot-program", InOrder);
}

BOOLEAN Installed(EFI_GUID *Protocol) {
  VOID *Interface = NULL;
  return !EFI_ERROR(gBS->LocateProtocol(Protocol, NULL, &Interface)) && Interface != NULL;
}

// The sample DXE driver's regions, in the order it marks them.
constexpr CONST CHAR8 *kSampleTokens[] = {"SampleDxeWork", "Stage5ms", "Stage10ms", "Stage20ms"};
constexpr UINTN kSampleRegions = sizeof(kSampleTokens) / sizeof(kSampleTokens[0]);

// Ticks per microsecond, against Stall: good enough to say how long after reset a mark was made.
UINT64 TicksPerMicrosecond(VOID) {
  UINT64 Before = AsmReadTsc();
  gBS->Stall(50000);
  UINT64 Ticks = (AsmReadTsc() - Before) / 50000;
  return Ticks != 0 ? Ticks : 1;
}

// Every record is the sample's, made with its image handle (which only the sample passes, and only
// to the measurement protocol), ended, and stamped after reset and before the bench started.
VOID CheckSampleRecords(CONST DISPATCH &Found, UINT64 BenchStarted) {
  PERFORMANCE_EX_PROTOCOL *Recorder = NULL;
  if (!BenchCheck("recorder-installed", !EFI_ERROR(gBS->LocateProtocol(&gPerformanceExProtocolGuid, NULL,
                                                                       reinterpret_cast<VOID **>(&Recorder))))) {
    return;
  }
  UINT64 PerMicrosecond = TicksPerMicrosecond();
  UINTN Wrong = 0;
  UINTN Marks = 0;
  VOID *Entry = NULL;
  // The marks among the recorder's own records of the boot (ZELMO_RECORD_KIND).
  for (UINTN Key = 0; !EFI_ERROR(Recorder->GetGaugeEx(Key, &Entry)) && Entry != NULL; Key++) {
    CONST auto &Record = *static_cast<CONST GAUGE_DATA_ENTRY_EX *>(Entry);
    if (ZelmoRecordKindOf(Record.Identifier) != ZelmoRecordMark) {
      continue;
    }
    if (Marks >= kSampleRegions) {
      Marks++;
      continue;
    }
    BOOLEAN Right = Record.Handle == reinterpret_cast<UINTN>(Found.Sample.Handle) &&
                    AsciiEqual(Record.Token, kSampleTokens[Marks]) && AsciiEqual(Record.Module, "ZelmoSampleDxe") &&
                    Record.StartTimeStamp != 0 && Record.EndTimeStamp > Record.StartTimeStamp &&
                    Record.EndTimeStamp < BenchStarted;
    Wrong += !Right;
    BenchInfo(BENCH_LINE()
                  .Add("record: ")
                  .Add(kSampleTokens[Marks])
                  .Add(" at ")
                  .AddDecimal(Record.StartTimeStamp / PerMicrosecond / 1000)
                  .Add(" ms since reset, ")
                  .AddDecimal((Record.EndTimeStamp - Record.StartTimeStamp) / PerMicrosecond)
                  .Add(" us"));
    Marks++;
  }
  BenchCheckCount("sample-regions-before-the-boot-program", Wrong, 0);
  BenchCheckCount("marks-recorded", Marks, kSampleRegions);
  BenchInfo(BENCH_LINE().Add("bench started ").AddDecimal(BenchStarted / PerMicrosecond / 1000).Add(" ms since reset"));
}

}  // namespace

VOID ScenarioFirmwareDispatch(VOID) {
  UINT64 BenchStarted = gBenchEntryCounter;
  DISPATCH Found = FindImages();
  CheckDispatched(Found, TRUE);
  BenchCheck("measurement-protocol-installed", Installed(&gZelmoPerformanceMeasurementProtocolGuid));
  BenchCheck("recorder-protocol-installed", Installed(&gZelmoPerformanceRecorderProtocolGuid));
  CheckSampleRecords(Found, BenchStarted);
}

// The sample's marks went to a driver that had no performance protocol to hand them to: the
// sample still did its work and returned success, so its image stays loaded.
VOID ScenarioFirmwareDispatchNoRecorder(VOID) {
  DISPATCH Found = FindImages();
  CheckDispatched(Found, FALSE);
  BenchCheck("measurement-protocol-installed", Installed(&gZelmoPerformanceMeasurementProtocolGuid));
  BenchCheck("no-performance-protocol", !Installed(&gPerformanceExProtocolGuid) &&
                                            !Installed(&gPerformanceProtocolGuid) &&
                                            !Installed(&gZelmoPerformanceRecorderProtocolGuid));
}

VOID ScenarioFirmwareDispatchProbe(VOID) {
  BenchReportCount("boot-to-program", gBenchEntryCounter);
  ScenarioFirmwareDispatch();
}

VOID ScenarioBootCostDebian(VOID) {
  BenchReportCount("boot-to-program", gBenchEntryCounter);
  BenchCheck("none-of-our-protocols", !Installed(&gZelmoPerformanceMeasurementProtocolGuid) &&
                                          !Installed(&gZelmoPerformanceRecorderProtocolGuid));
}

VOID ScenarioBootCostDrivers(VOID) {
  BenchReportCount("boot-to-program", gBenchEntryCounter);
  BenchReportSampler();
  BenchMeasureSampler();
  BenchCheck("recorder-and-driver-installed",
             Installed(&gZelmoPerformanceMeasurementProtocolGuid) && Installed(&gZelmoPerformanceRecorderProtocolGuid));
}
