// EFI_DEVICE_PATH_TO_TEXT_PROTOCOL, from the public UEFI specification.
#ifndef PLATFORM_PROTOCOL_DEVICE_PATH_TO_TEXT_H_
#define PLATFORM_PROTOCOL_DEVICE_PATH_TO_TEXT_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>

#define EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID                                      \
  {                                                                                \
    0x8B843E20, 0x8132, 0x4852, { 0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C } \
  }

// EFIAPI. A new pool string, which the caller frees with FreePool; NULL when there is no memory.
typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_PATH)(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                                       BOOLEAN AllowShortcuts);

typedef struct {
  VOID *ConvertDeviceNodeToText;
  EFI_DEVICE_PATH_TO_TEXT_PATH ConvertDevicePathToText;
} EFI_DEVICE_PATH_TO_TEXT_PROTOCOL;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL, ConvertDevicePathToText) == 0x08,
                   "ConvertDevicePathToText at 0x08");

UEFI_C_BEGIN
extern EFI_GUID gEfiDevicePathToTextProtocolGuid;
UEFI_C_END

#endif  // PLATFORM_PROTOCOL_DEVICE_PATH_TO_TEXT_H_
