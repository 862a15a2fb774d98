// The board hook for an image that shares a UART whose routing another driver owns: it touches
// nothing, so loading the image never programs the board a second time.
#include <Library/PlatformHookLib.h>

RETURN_STATUS EFIAPI PlatformHookSerialPortInitialize(VOID) { return RETURN_SUCCESS; }
