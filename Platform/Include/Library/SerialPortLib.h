// The serial port behind the debug facility.
#ifndef PLATFORM_LIBRARY_SERIAL_PORT_LIB_H_
#define PLATFORM_LIBRARY_SERIAL_PORT_LIB_H_

#include <Uefi.h>

UEFI_C_BEGIN

// Routes and programs the port. RETURN_DEVICE_ERROR when no UART can be found.
RETURN_STATUS EFIAPI SerialPortInitialize(VOID);

// Sends NumberOfBytes bytes; returns NumberOfBytes, or 0 when nothing or not all could be sent.
// NumberOfBytes 0 waits for the transmitter to drain and returns 0.
UINTN EFIAPI SerialPortWrite(UINT8 *Buffer, UINTN NumberOfBytes);

UEFI_C_END

#endif  // PLATFORM_LIBRARY_SERIAL_PORT_LIB_H_
