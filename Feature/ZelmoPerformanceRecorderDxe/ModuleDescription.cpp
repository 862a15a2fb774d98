// What the firmware build tools would generate for the recorder: the GUIDs it names, its
// configuration, and the lists the entry glue runs.
#include <Guid/AcpiTableGuid.h>
#include <Guid/EventGroup.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/Cpu.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/FirmwareVolumeBlock.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceRecorder.h>
#include <Protocol/ZelmoPerformanceSampler.h>

#include <ConfigurationRules.h>

#include "ZelmoPerformanceRecorderDxe.h"

EFI_GUID gEfiAcpi20TableGuid = EFI_ACPI_20_TABLE_GUID;
EFI_GUID gEfiEventReadyToBootGuid = EFI_EVENT_GROUP_READY_TO_BOOT;
EFI_GUID gEfiAcpiTableProtocolGuid = EFI_ACPI_TABLE_PROTOCOL_GUID;
EFI_GUID gEfiCpuArchProtocolGuid = EFI_CPU_ARCH_PROTOCOL_GUID;
EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gEfiDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID gEfiDevicePathToTextProtocolGuid = EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID;
EFI_GUID gEfiFirmwareVolume2ProtocolGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
EFI_GUID gEfiFirmwareVolumeBlock2ProtocolGuid = EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID;
EFI_GUID gPerformanceProtocolGuid = PERFORMANCE_PROTOCOL_GUID;
EFI_GUID gPerformanceExProtocolGuid = PERFORMANCE_EX_PROTOCOL_GUID;
EFI_GUID gZelmoPerformanceRecorderProtocolGuid = ZELMO_PERFORMANCE_RECORDER_PROTOCOL_GUID;
EFI_GUID gZelmoPerformanceSamplerProtocolGuid = ZELMO_PERFORMANCE_SAMPLER_PROTOCOL_GUID;

#ifdef ZELMO_HOST_BUILD
// A host build gets a writable object, so values can change at run time. constinit has it filled
// before any code runs.
constinit PCD_CONFIG gPcd = BuildConfiguration();
#else
constinit PCD_VARIABLES gPcdVariables = {
    .PcdDebugPrintErrorLevel = gPcd.PcdDebugPrintErrorLevel,
    .PcdPciExpressBaseAddress = gPcd.PcdPciExpressBaseAddress,
};
#endif

// Both checks run in the compiler, so an unusable configuration or firmware file description stops
// the build instead of a boot.
static_assert(ConfigurationIsUsable(BuildConfiguration()));
static_assert(FirmwareFileIsUsable(kFirmwareFile));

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
  // The status is passed on unchanged: an error leads the firmware to unload the image, which is
  // sound because the entry point returns one only when it has installed no protocol.
  return PerformanceRecorderEntry(ImageHandle, SystemTable);
}

EFI_STATUS EFIAPI ProcessModuleUnloadList(EFI_HANDLE) { return EFI_SUCCESS; }
