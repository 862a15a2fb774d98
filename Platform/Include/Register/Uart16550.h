// The 16550 UART's registers and the bits the firmware side uses, for every library that talks to
// one.
#ifndef PLATFORM_REGISTER_UART16550_H_
#define PLATFORM_REGISTER_UART16550_H_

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
  Programmable = 0x21,  // the only bits ever written: the reset bits would discard what the FIFOs hold
};

enum class UART_MODEM_STATUS : UINT8 {
  ClearToSend = 0x10,
  DataSetReady = 0x20,
  FlowLines = 0x30,
};

#endif  // PLATFORM_REGISTER_UART16550_H_
