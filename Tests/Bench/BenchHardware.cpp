#include "BenchHardware.h"

#include <Library/IoLib.h>
#include <Library/UefiBootServicesTableLib.h>

// These registers are defined here from the hardware's behaviour, on purpose apart from the
// libraries' definitions: a read-back that shared the driver's constants would agree with them
// even when they are wrong, and could not catch it.
enum class CMOS_PORT : UINT16 { Index = 0x70, Data = 0x71 };
enum class UART_REGISTER : UINT8 { DivisorLow = 0, DivisorHigh = 1, LineControl = 3, LineStatus = 5 };
enum class PCI_PORT : UINT16 { Address = 0xCF8, Data = 0xCFC };

static constexpr UINT8 kLineControlDivisorLatch = 0x80;
static constexpr UINT8 kLineStatusTransmitterEmpty = 0x40;
static constexpr UINT32 kPciConfigEnable = 0x80000000U;
// Bit 7 of the CMOS index masks NMI; a plain register number leaves NMI as the firmware has it.
static constexpr UINT8 kCmosRegisterMask = 0x7F;

static UINT8 UartRead(UINT16 Base, UART_REGISTER Register) {
  return IoRead8(static_cast<UINTN>(Base) + static_cast<UINTN>(Register));
}

static VOID UartWrite(UINT16 Base, UART_REGISTER Register, UINT8 Value) {
  IoWrite8(static_cast<UINTN>(Base) + static_cast<UINTN>(Register), Value);
}

UINT8 CmosRead(UINT8 Register) {
  EFI_TPL Previous = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  IoWrite8(static_cast<UINTN>(CMOS_PORT::Index), Register & kCmosRegisterMask);
  UINT8 Value = IoRead8(static_cast<UINTN>(CMOS_PORT::Data));
  gBS->RestoreTPL(Previous);
  return Value;
}

VOID CmosWrite(UINT8 Register, UINT8 Value) {
  EFI_TPL Previous = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  IoWrite8(static_cast<UINTN>(CMOS_PORT::Index), Register & kCmosRegisterMask);
  IoWrite8(static_cast<UINTN>(CMOS_PORT::Data), Value);
  gBS->RestoreTPL(Previous);
}

UART_SETTINGS UartReadSettings(UINT16 RegisterBase) {
  EFI_TPL Previous = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  UINT8 LineControl = UartRead(RegisterBase, UART_REGISTER::LineControl);
  UartWrite(RegisterBase, UART_REGISTER::LineControl, LineControl | kLineControlDivisorLatch);
  UINT16 Divisor = static_cast<UINT16>(UartRead(RegisterBase, UART_REGISTER::DivisorLow) |
                                       (UartRead(RegisterBase, UART_REGISTER::DivisorHigh) << 8));
  UartWrite(RegisterBase, UART_REGISTER::LineControl, LineControl);
  gBS->RestoreTPL(Previous);
  return {Divisor, LineControl};
}

BOOLEAN UartWaitIdle(UINT16 RegisterBase) {
  // Far more reads than a full FIFO takes to drain at any baud rate the firmware uses.
  for (UINTN Reads = 0; Reads < 10000000; Reads++) {
    if ((UartRead(RegisterBase, UART_REGISTER::LineStatus) & kLineStatusTransmitterEmpty) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

UINT32 PciConfigRead32(UINT8 Device, UINT8 Function, UINT8 Register) {
  CONST UINT32 Address = kPciConfigEnable | (static_cast<UINT32>(Device & 0x1F) << 11) |
                         (static_cast<UINT32>(Function & 0x7) << 8) | (Register & 0xFCU);
  EFI_TPL Previous = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  IoWrite32(static_cast<UINTN>(PCI_PORT::Address), Address);
  UINT32 Value = IoRead32(static_cast<UINTN>(PCI_PORT::Data));
  gBS->RestoreTPL(Previous);
  return Value;
}
