// The root directory of the volume an image was loaded from: where a boot program or a shell
// command finds its own files and leaves what it writes.
#ifndef PLATFORM_LIBRARY_FILE_VOLUME_LIB_H_
#define PLATFORM_LIBRARY_FILE_VOLUME_LIB_H_

#include <Uefi.h>
#include <Protocol/SimpleFileSystem.h>

// DeviceHandle is the loaded image's; an image that came from no file system gets the firmware's
// status for the missing protocol.
inline EFI_STATUS OpenVolumeRoot(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE DeviceHandle, EFI_FILE_PROTOCOL **Root) {
  VOID *Interface = NULL;
  EFI_STATUS Status = BootServices->HandleProtocol(DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  return FileSystem->OpenVolume(FileSystem, Root);
}

#endif  // PLATFORM_LIBRARY_FILE_VOLUME_LIB_H_
