// EFI_LOADED_IMAGE_PROTOCOL, from the public UEFI specification.
#ifndef PLATFORM_PROTOCOL_LOADED_IMAGE_H_
#define PLATFORM_PROTOCOL_LOADED_IMAGE_H_

#include <Uefi.h>

#define EFI_LOADED_IMAGE_PROTOCOL_GUID                                             \
  {                                                                                \
    0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

// The firmware fills this record in, so member order and widths are fixed by the binary interface.
typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  // Counts bytes, not CHAR16 characters; four bytes of padding follow, so LoadOptions lands at
  // 0x38.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  UINT32 ImageCodeType;
  UINT32 ImageDataType;
  // The image itself stores its handler here; while it is NULL, a started driver cannot be
  // unloaded.
  EFI_IMAGE_UNLOAD Unload;
} EFI_LOADED_IMAGE_PROTOCOL;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 0x40, "ImageBase at 0x40");
// The two UINT32 memory types share the eight bytes at 0x50, which puts Unload at 0x58 without
// padding.
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 0x58, "Unload at 0x58");

UEFI_C_BEGIN
extern EFI_GUID gEfiLoadedImageProtocolGuid;
UEFI_C_END

#endif  // PLATFORM_PROTOCOL_LOADED_IMAGE_H_
