// The sample client's work as a DXE driver: the DXE dispatcher starts it from the firmware volume
// during boot, long before any shell, and it marks its own work through the measurement protocol
// as every driver dispatched after the Zelmo driver may. Its depex (kFirmwareFile in
// Configuration/ZelmoSampleDxe/ModuleConfiguration.h) holds it back until the protocol and the
// Metronome architectural protocol, which Stall needs, are both installed.
#include "ZelmoSampleDxe.h"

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

}  // namespace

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
  return EFI_SUCCESS;
}
