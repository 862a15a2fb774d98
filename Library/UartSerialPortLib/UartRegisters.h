// The one place this library reads and writes the 16550's registers.
#ifndef ZELMO_UART_SERIAL_PORT_LIB_UART_REGISTERS_H_
#define ZELMO_UART_SERIAL_PORT_LIB_UART_REGISTERS_H_

#include <Uefi.h>
#include <Register/Uart16550.h>

// Base and Offset are added as they are: the registers sit one byte apart. Memory-mapped when
// PcdSerialUseMmio is TRUE, port I/O otherwise. Writes return the value written.
UINT8 SerialPortReadReg(UINTN Base, UINTN Offset);
UINT8 SerialPortWriteReg(UINTN Base, UINTN Offset, UINT8 Value);

inline UINT8 SerialPortReadReg(UINTN Base, UART_REGISTER Register) {
  return SerialPortReadReg(Base, static_cast<UINTN>(Register));
}

inline UINT8 SerialPortWriteReg(UINTN Base, UART_REGISTER Register, UINT8 Value) {
  return SerialPortWriteReg(Base, static_cast<UINTN>(Register), Value);
}

#endif  // ZELMO_UART_SERIAL_PORT_LIB_UART_REGISTERS_H_
