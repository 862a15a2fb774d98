// A boot-service driver that the bench's probe image holds at three places of the DXE volume:
// started by the DXE dispatcher, it writes one line on the serial port with where it stands in
// the boot, then returns an error so that the firmware unloads it and the images after it see
// the boot as they would without it.
//
//   ZELMO-PROBE: file <GUID> images <n> counter <ticks> arch <name>+|- ...
//
// <n> counts the loaded images, this one included; <ticks> is the time-stamp counter at entry
// (instructions since reset under QEMU's -icount shift=0); + and - say whether each
// architectural protocol of the PI specification's DXE phase is installed.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Performance.h>

#include <ConfigurationRules.h>

EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gPerformanceProtocolGuid = PERFORMANCE_PROTOCOL_GUID;
EFI_GUID gPerformanceExProtocolGuid = PERFORMANCE_EX_PROTOCOL_GUID;

constinit PCD_VARIABLES gPcdVariables = {
    .PcdDebugPrintErrorLevel = gPcd.PcdDebugPrintErrorLevel,
    .PcdPciExpressBaseAddress = gPcd.PcdPciExpressBaseAddress,
};

static_assert(ConfigurationIsUsable(BuildConfiguration()));
static_assert(FirmwareFileIsUsable(kFirmwareFile));
static_assert(FirmwareFileIsUsable(kFirmwareFileAfterDriver));
static_assert(FirmwareFileIsUsable(kFirmwareFileBeforeSample));

namespace {

struct ARCH_PROTOCOL {
  CONST CHAR8 *Name;
  EFI_GUID Guid;
};

// The DXE architectural protocols (PI specification, volume 2), which the DXE core needs before
// the boot manager may run.
ARCH_PROTOCOL mArchProtocols[] = {
    {"Security", {0xA46423E3, 0x4617, 0x49F1, {0xB9, 0xFF, 0xD1, 0xBF, 0xA9, 0x11, 0x58, 0x39}}},
    {"Cpu", {0x26BACCB1, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
    {"Metronome", {0x26BACCB2, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
    {"Timer", {0x26BACCB3, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
    {"Bds", {0x665E3FF6, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {"Watchdog", {0x665E3FF5, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {"Runtime", {0xB7DFB4E1, 0x052F, 0x449F, {0x87, 0xBE, 0x98, 0x18, 0xFC, 0x91, 0xB7, 0x33}}},
    {"Variable", {0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
    {"VariableWrite", {0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}}},
    {"Reset", {0x27CFAC88, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {"RealTimeClock", {0x27CFAC87, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
};

constexpr UINT8 kMediaPiwgFirmwareFile = 0x06;

// The file GUID this copy was started from, out of its loaded image's file path.
BOOLEAN OwnFileGuid(EFI_HANDLE ImageHandle, EFI_GUID *Guid) {
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface)) || Interface == NULL) {
    return FALSE;
  }
  CONST EFI_DEVICE_PATH_PROTOCOL *Path = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->FilePath;
  if (Path == NULL || Path->Type != MEDIA_DEVICE_PATH || Path->SubType != kMediaPiwgFirmwareFile) {
    return FALSE;
  }
  CONST UINT8 *From = reinterpret_cast<CONST UINT8 *>(Path) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINT8 *To = reinterpret_cast<UINT8 *>(Guid);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    To[Index] = From[Index];
  }
  return TRUE;
}

}  // namespace

EFI_STATUS EFIAPI DispatchProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  // Read first, before this image's own work adds to it.
  UINT64 Counter = AsmReadTsc();
  UINTN Images = 0;
  EFI_HANDLE *Handles = NULL;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, NULL, &Images, &Handles))) {
    gBS->FreePool(Handles);
  }
  EFI_GUID File = {};
  OwnFileGuid(ImageHandle, &File);

  CHAR8 Line[256];
  UINTN Length = AsciiSPrint(Line, sizeof(Line), "ZELMO-PROBE: file %08X images %u counter %lu arch", File.Data1,
                             static_cast<UINT32>(Images), Counter);
  for (ARCH_PROTOCOL &Arch : mArchProtocols) {
    VOID *Interface = NULL;
    BOOLEAN Present = !EFI_ERROR(gBS->LocateProtocol(&Arch.Guid, NULL, &Interface));
    Length += AsciiSPrint(Line + Length, sizeof(Line) - Length, " %a%a", Arch.Name, Present ? "+" : "-");
  }
  Length += AsciiSPrint(Line + Length, sizeof(Line) - Length, "\n");
  SerialPortWrite(reinterpret_cast<UINT8 *>(Line), Length);
  // Unloaded again, so that it holds no memory and no handle that the next images would count.
  return EFI_UNSUPPORTED;
}

VOID EFIAPI ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status;

  Status = BaseDebugLibSerialPortConstructor();
  ASSERT_EFI_ERROR(Status);

  Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR(Status);

  Status = UefiRuntimeServicesTableLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR(Status);
}

VOID EFIAPI ProcessLibraryDestructorList(EFI_HANDLE, EFI_SYSTEM_TABLE *) {}

EFI_STATUS EFIAPI ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return DispatchProbeEntry(ImageHandle, SystemTable);
}

EFI_STATUS EFIAPI ProcessModuleUnloadList(EFI_HANDLE) { return EFI_SUCCESS; }
