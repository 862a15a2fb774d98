/*
 * Brings a driver image up and takes it down: library constructors run before the module's entry
 * points, and library destructors run after a failed entry or a successful unload. The unload
 * handler goes into the loaded-image record before the entry points run, so they can still replace
 * it.
 */
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Protocol/LoadedImage.h>

static EFI_STATUS EFIAPI DriverUnloadHandler(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = ProcessModuleUnloadList(ImageHandle);
  // A module that refuses to unload stays resident and still needs its libraries, so the
  // destructors wait for success.
  if (!EFI_ERROR(Status)) {
    ProcessLibraryDestructorList(ImageHandle, gST);
  }
  return Status;
}

EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (PcdGet(UefiDriverRevision) != 0) {
    if (SystemTable->Hdr.Revision < PcdGet(UefiDriverRevision)) {
      return EFI_INCOMPATIBLE_VERSION;
    }
  }

  // Must precede the use of gBS below, which a library constructor fills in.
  ProcessLibraryConstructorList(ImageHandle, SystemTable);

  if (PcdGet(DriverUnloadImageCount) != 0) {
    EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
    EFI_STATUS Status =
        gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&LoadedImage));
    ASSERT_EFI_ERROR(Status);
    // Without the loaded-image record there is nowhere to put the handler: the image stays
    // resident, as it would with no unload functions at all.
    if (!EFI_ERROR(Status) && LoadedImage != NULL) {
      LoadedImage->Unload = DriverUnloadHandler;
    }
  }

  EFI_STATUS Status = ProcessModuleEntryPointList(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    ProcessLibraryDestructorList(ImageHandle, SystemTable);
  }
  return Status;
}
