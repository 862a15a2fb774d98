// The sample client's work as a DXE driver: the DXE dispatcher starts it from the firmware volume
// during boot, long before any shell, and it marks its own work through the measurement protocol
// as every driver dispatched after the Zelmo driver may. Its depex (kFirmwareFile in
// Configuration/ZelmoSampleDxe/ModuleConfiguration.h) holds it back until the protocol and the
// Metronome architectural protocol, which Stall needs, are both installed.
#include "ZelmoSampleDxe.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ZelmoPerformanceMeasurement.h>

namespace {

constexpr const CHAR8 *kModule = "ZelmoSampleDxe";
constexpr const CHAR8 *kWork = "SampleDxeWork";

// Each stage stands in for a piece of real work by a Stall of known length, so that a report can
// be held against the lengths.
struct SAMPLE_STAGE {
  const CHAR8 *Token;
  UINTN Microseconds;
};
constexpr SAMPLE_STAGE kStages[] = {{"Stage5ms", 5000}, {"Stage10ms", 10000}, {"Stage20ms", 20000}};

// The busy part of the sample: 50 ms in a loop of its own code, a known place and length that the
// recorder's samples must find (the bench's sampler-firmware scenario).
constexpr UINT64 kSpinMilliseconds = 50;
constexpr UINTN kCalibrationMicroseconds = 2000;
constexpr UINTN kCalibrations = 3;

}  // namespace

// Out of line and by this name, so that the image's map gives the loop's range.
extern "C" __attribute__((noinline)) VOID SampleDxeSpin(UINT64 Ticks) {
  CONST UINT64 Start = AsmReadTsc();
  while (AsmReadTsc() - Start < Ticks) {
  }
}

EFI_STATUS EFIAPI SampleDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement = NULL;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gZelmoPerformanceMeasurementProtocolGuid, NULL, reinterpret_cast<VOID **>(&Measurement));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The major version (top byte) changes only when the members change.
  if ((Measurement->GetVersion(Measurement) >> 24) != (PERFORMANCE_MEASUREMENT_PROTOCOL_VERSION >> 24)) {
    return EFI_INCOMPATIBLE_VERSION;
  }

  // The image handle pairs a start with its end and tells the report whose marks these are; a
  // time stamp of 0 lets the recorder read the counter itself.
  Measurement->StartMeasurement(Measurement, ImageHandle, kWork, kModule, 0);
  for (const SAMPLE_STAGE &Stage : kStages) {
    Measurement->StartMeasurement(Measurement, ImageHandle, Stage.Token, kModule, 0);
    gBS->Stall(Stage.Microseconds);
    Measurement->EndMeasurement(Measurement, ImageHandle, Stage.Token, kModule, 0);
  }
  Measurement->EndMeasurement(Measurement, ImageHandle, kWork, kModule, 0);

  // The counter's rate from the shortest of a few Stalls (a host that holds the emulator back
  // during one only lengthens it), then the spin on the counter alone, outside the regions.
  UINT64 Shortest = ~0ULL;
  for (UINTN Calibration = 0; Calibration < kCalibrations; Calibration++) {
    CONST UINT64 Before = AsmReadTsc();
    gBS->Stall(kCalibrationMicroseconds);
    CONST UINT64 Ticks = AsmReadTsc() - Before;
    Shortest = Ticks < Shortest ? Ticks : Shortest;
  }
  SampleDxeSpin(Shortest * 1000 / kCalibrationMicroseconds * kSpinMilliseconds);
  return EFI_SUCCESS;
}
