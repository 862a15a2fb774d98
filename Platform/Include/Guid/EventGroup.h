// The event group the boot manager signals just before it loads and starts a boot option (UEFI,
// "EFI_BOOT_SERVICES.CreateEventEx()", the pre-defined event groups).
#ifndef PLATFORM_GUID_EVENT_GROUP_H_
#define PLATFORM_GUID_EVENT_GROUP_H_

#include <Uefi.h>

#define EFI_EVENT_GROUP_READY_TO_BOOT                                              \
  {                                                                                \
    0x7CE88FB3, 0x4BD7, 0x4679, { 0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B } \
  }

UEFI_C_BEGIN
extern EFI_GUID gEfiEventReadyToBootGuid;
UEFI_C_END

#endif  // PLATFORM_GUID_EVENT_GROUP_H_
