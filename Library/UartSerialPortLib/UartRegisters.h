// The 16550's registers as this library uses them, and the one place they are read and written.
#ifndef ZELMO_UART_SERIAL_PORT_LIB_UART_REGISTERS_H_
#define ZELMO_UART_SERIAL_PORT_LIB_UART_REGISTERS_H_

#include <Uefi.h>
#include <Library/RegisterValue.h>

// Byte offsets from the register base. Offsets 0 and 1 reach the divisor latch while DLAB is set;
// offset 2 reads interrupt identification and writes FIFO control.
enum class UART_REGISTER : UINTN {
  TransmitHolding = 0,
  DivisorLow = 0,
  DivisorHigh = 1,
  InterruptIdentification = 2,
  FifoControl = 2,
  LineControl = 3,
  ModemControl = 4,
  LineStatus = 5,
  ModemStatus = 6,
};

enum class UART_LINE_CONTROL : UINT8 {
  DivisorLatchAccess = 0x80,
  FormatBits = 0x3F,  // data bits, stop bits, parity
};

enum class UART_LINE_STATUS : UINT8 {
  TransmitHoldingEmpty = 0x20,
  TransmitterEmpty = 0x40,
};

enum class UART_INTERRUPT_IDENTIFICATION : UINT8 {
  FifosEnabled = 0xC0,
};

enum class UART_FIFO_CONTROL : UINT8 {
  Enable = 0x01,
  Extended64Byte = 0x20,
  Programmable = 0x21,  // the only bits this library ever writes
};

enum class UART_MODEM_STATUS : UINT8 {
  ClearToSend = 0x10,
  DataSetReady = 0x20,
  FlowLines = 0x30,
};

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
