// Board work that must happen before the serial port can be programmed.
#ifndef PLATFORM_LIBRARY_PLATFORM_HOOK_LIB_H_
#define PLATFORM_LIBRARY_PLATFORM_HOOK_LIB_H_

#include <Uefi.h>

UEFI_C_BEGIN

// Runs before any UEFI table global is set, so it may use port I/O only.
RETURN_STATUS EFIAPI PlatformHookSerialPortInitialize(VOID);

UEFI_C_END

#endif  // PLATFORM_LIBRARY_PLATFORM_HOOK_LIB_H_
