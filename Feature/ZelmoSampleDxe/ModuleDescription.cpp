// What the firmware build tools would generate for the sample DXE driver: the GUIDs it names, its
// configuration, and the lists the entry glue runs.
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Metronome.h>
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceMeasurement.h>

#include <ConfigurationRules.h>

#include "ZelmoSampleDxe.h"

EFI_GUID gZelmoPerformanceMeasurementProtocolGuid = ZELMO_PERFORMANCE_MEASUREMENT_PROTOCOL_GUID;
EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gPerformanceProtocolGuid = PERFORMANCE_PROTOCOL_GUID;
EFI_GUID gPerformanceExProtocolGuid = PERFORMANCE_EX_PROTOCOL_GUID;

#ifdef ZELMO_HOST_BUILD
constinit PCD_CONFIG gPcd = BuildConfiguration();
#else
constinit PCD_VARIABLES gPcdVariables = {
    .PcdDebugPrintErrorLevel = gPcd.PcdDebugPrintErrorLevel,
    .PcdPciExpressBaseAddress = gPcd.PcdPciExpressBaseAddress,
};
#endif

static_assert(ConfigurationIsUsable(BuildConfiguration()));
static_assert(FirmwareFileIsUsable(kFirmwareFile));
// The depex must name what the entry looks for and what Stall counts on, or the dispatcher could
// start the sample where its marks are dropped or its stages take no time.
static_assert(DepexRequires(kFirmwareFile.Depex, EFI_GUID ZELMO_PERFORMANCE_MEASUREMENT_PROTOCOL_GUID),
              "the depex names the measurement protocol");
static_assert(DepexRequires(kFirmwareFile.Depex, EFI_GUID EFI_METRONOME_ARCH_PROTOCOL_GUID),
              "the depex names the Metronome architectural protocol");

// The serial port comes first so that the table constructors' own assertions can be seen.
VOID EFIAPI ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status;

  Status = BaseDebugLibSerialPortConstructor();
  ASSERT_EFI_ERROR(Status);

  Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR(Status);
}

VOID EFIAPI ProcessLibraryDestructorList(EFI_HANDLE, EFI_SYSTEM_TABLE *) {}

EFI_STATUS EFIAPI ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return SampleDxeEntry(ImageHandle, SystemTable);
}

EFI_STATUS EFIAPI ProcessModuleUnloadList(EFI_HANDLE) { return EFI_SUCCESS; }
