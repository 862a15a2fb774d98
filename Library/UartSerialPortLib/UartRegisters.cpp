/*
 * Carries out single-byte UART register accesses in memory or port space, keeping no state between
 * calls.
 */
#include "UartRegisters.h"

#include <Library/IoLib.h>
#include <Library/PcdLib.h>

UINT8 SerialPortReadReg(UINTN Base, UINTN Offset) {
  if (PcdGet(PcdSerialUseMmio)) {
    return MmioRead8(Base + Offset);
  }
  // Port numbers are 16 bits wide, so higher bits of the sum are dropped: 0x3F8 + 5 reads port
  // 0x3FD.
  return IoRead8(static_cast<UINT16>(Base + Offset));
}

UINT8 SerialPortWriteReg(UINTN Base, UINTN Offset, UINT8 Value) {
  if (PcdGet(PcdSerialUseMmio)) {
    return MmioWrite8(Base + Offset, Value);
  }
  return IoWrite8(static_cast<UINT16>(Base + Offset), Value);
}
