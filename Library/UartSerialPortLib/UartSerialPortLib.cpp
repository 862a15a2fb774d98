// The 16550 behind the debug facility. Nothing is kept between calls: every call works from the
// build configuration and from what the hardware reads back.
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/PlatformHookLib.h>
#include <Library/SerialPortLib.h>
#include <Register/Cmos.h>

#include "PciUartLocator.h"
#include "UartRegisters.h"
#include "UartSerialPortLibInternal.h"

namespace {

// The divisor the CMOS selection asks for, indexed by its bits 1-2. The 115200 is the rate a
// divisor of 1 gives with the standard 1.8432 MHz clock, not a configured value.
constexpr UINT32 kCmosBaseRate = 115200;
constexpr UINT32 kCmosRates[4] = {115200, 57600, 19200, 9600};
constexpr UINT16 kCmosDivisors[4] = {kCmosBaseRate / kCmosRates[0], kCmosBaseRate / kCmosRates[1],
                                     kCmosBaseRate / kCmosRates[2], kCmosBaseRate / kCmosRates[3]};
static_assert(kCmosDivisors[0] == 1 && kCmosDivisors[1] == 2 && kCmosDivisors[2] == 6 && kCmosDivisors[3] == 12);
static_assert(kCmosBaseRate % kCmosRates[3] == 0 && kCmosBaseRate % kCmosRates[2] == 0, "exact quotients");

constexpr UINT8 kStandardFifoDepth = 16;

constexpr UINT8 LowByte(UINT16 Value) { return static_cast<UINT8>(Value & 0xFF); }
constexpr UINT8 HighByte(UINT16 Value) { return static_cast<UINT8>(Value >> 8); }

bool AllSet(UINT8 Value, UINT8 Mask) { return (Value & Mask) == Mask; }

VOID WaitForLineStatus(UINTN Base, UINT8 Mask) {
  while (!AllSet(SerialPortReadReg(Base, UART_REGISTER::LineStatus), Mask)) {
  }
}

UINT16 CmosSelectedDivisor() {
  IoWrite8(Raw(CMOS_PORT::Index), Raw(CMOS_REGISTER::SerialBaudSelection));
  const UINT8 Selection = IoRead8(Raw(CMOS_PORT::Data));
  return kCmosDivisors[(Selection & Raw(CMOS_SERIAL_BAUD_SELECTION::Rate)) >> 1];
}

// Reads the divisor latch and leaves DLAB clear, whatever it was before.
UINT16 LatchedDivisor(UINTN Base) {
  const UINT8 Dlab = Raw(UART_LINE_CONTROL::DivisorLatchAccess);
  SerialPortWriteReg(Base, UART_REGISTER::LineControl,
                     static_cast<UINT8>(SerialPortReadReg(Base, UART_REGISTER::LineControl) | Dlab));
  const UINT8 High = SerialPortReadReg(Base, UART_REGISTER::DivisorHigh);
  const UINT8 Low = SerialPortReadReg(Base, UART_REGISTER::DivisorLow);
  SerialPortWriteReg(Base, UART_REGISTER::LineControl,
                     static_cast<UINT8>(SerialPortReadReg(Base, UART_REGISTER::LineControl) & ~Dlab));
  return static_cast<UINT16>(High << 8 | Low);
}

// Bytes that may follow one transmitter-empty wait. A zero extended depth (rejected by the
// firmware build's rules) is taken as 1, which any 16550 holds once it is empty, rather than as a
// chunk that never carries a byte.
UINTN TransmitDepth() {
  const UINT8 Fifo = PcdGet(PcdSerialFifoControl);
  if ((Fifo & Raw(UART_FIFO_CONTROL::Enable)) == 0) {
    return 1;
  }
  if ((Fifo & Raw(UART_FIFO_CONTROL::Extended64Byte)) == 0) {
    return kStandardFifoDepth;
  }
  const UINTN Extended = PcdGet(PcdSerialExtendedTxFifoSize);
  return Extended != 0 ? Extended : 1;
}

}  // namespace

UINTN SerialPortFindRegisterBase(VOID) {
  if (PcdGet(PcdSerialPciDeviceInfo)[0].Device == PCI_UART_DEVICE_END) {
    return static_cast<UINTN>(PcdGet(PcdSerialRegisterBase));
  }
  return SerialPortLocatePciUart();
}

BOOLEAN SerialPortCanTransmit(UINTN Base) {
  if (!PcdGet(PcdSerialUseHardwareFlowControl)) {
    return TRUE;
  }
  const UINT8 Lines = SerialPortReadReg(Base, UART_REGISTER::ModemStatus) & Raw(UART_MODEM_STATUS::FlowLines);
  if (PcdGet(PcdSerialDetectCable)) {
    return Lines == Raw(UART_MODEM_STATUS::FlowLines);
  }
  // Without cable detection only a present peer that holds CTS off stops the byte; no cable at
  // all (DSR clear) lets output run into the void rather than stall the boot.
  return Lines != Raw(UART_MODEM_STATUS::DataSetReady);
}

// The already-initialised test compares the divisor the UART really holds with the one the CMOS
// selects, so PcdSerialBaudRate and PcdSerialClockRate take no part: a port the earlier firmware
// left at the selected rate and format is not reprogrammed, and any other is.
RETURN_STATUS EFIAPI SerialPortInitialize(VOID) {
  const RETURN_STATUS Status = PlatformHookSerialPortInitialize();
  if (RETURN_ERROR(Status)) {
    return Status;
  }

  const UINTN Base = SerialPortFindRegisterBase();
  if (Base == 0) {
    return RETURN_DEVICE_ERROR;
  }

  const UINT8 Format = Raw(UART_LINE_CONTROL::FormatBits);
  const UINT8 LineControl = static_cast<UINT8>(PcdGet(PcdSerialLineControl) & Format);
  const bool FormatMatches = (SerialPortReadReg(Base, UART_REGISTER::LineControl) & Format) == LineControl;
  // Both reads run whatever the format showed, so every start-up makes the same accesses.
  const UINT16 Latched = LatchedDivisor(Base);
  const UINT16 Divisor = CmosSelectedDivisor();
  if (FormatMatches && Latched == Divisor) {
    return RETURN_SUCCESS;
  }

  // Changing the rate under a byte still being shifted out would garble it.
  WaitForLineStatus(Base, Raw(UART_LINE_STATUS::TransmitHoldingEmpty) | Raw(UART_LINE_STATUS::TransmitterEmpty));

  SerialPortWriteReg(Base, UART_REGISTER::LineControl, Raw(UART_LINE_CONTROL::DivisorLatchAccess));
  SerialPortWriteReg(Base, UART_REGISTER::DivisorHigh, HighByte(Divisor));
  SerialPortWriteReg(Base, UART_REGISTER::DivisorLow, LowByte(Divisor));
  SerialPortWriteReg(Base, UART_REGISTER::LineControl, LineControl);

  // Off first, then on with the configured size; the reset bits are left out.
  SerialPortWriteReg(Base, UART_REGISTER::FifoControl, 0x00);
  SerialPortWriteReg(Base, UART_REGISTER::FifoControl,
                     static_cast<UINT8>(PcdGet(PcdSerialFifoControl) & Raw(UART_FIFO_CONTROL::Programmable)));

  // No modem-control outputs; interrupts stay as they are, as the port is only polled.
  SerialPortWriteReg(Base, UART_REGISTER::ModemControl, 0x00);
  return RETURN_SUCCESS;
}

UINTN EFIAPI SerialPortWrite(UINT8 *Buffer, UINTN NumberOfBytes) {
  if (Buffer == NULL) {
    return 0;
  }
  const UINTN Base = SerialPortFindRegisterBase();
  if (Base == 0) {
    return 0;
  }

  if (NumberOfBytes == 0) {
    WaitForLineStatus(Base, Raw(UART_LINE_STATUS::TransmitHoldingEmpty) | Raw(UART_LINE_STATUS::TransmitterEmpty));
    while (!SerialPortCanTransmit(Base)) {
    }
    return 0;
  }

  const UINTN Depth = TransmitDepth();
  UINTN Result = NumberOfBytes;
  while (NumberOfBytes > 0) {
    // A PCI UART is walked to afresh for each chunk. A walk that fails here leaves no register to
    // ask, and the line ends as if the FIFOs were found off.
    // The fresh base serves the FIFO check only; the first base serves everything else.
    const UINTN Fresh = SerialPortFindRegisterBase();
    if (Fresh == 0 || (SerialPortReadReg(Fresh, UART_REGISTER::InterruptIdentification) &
                       Raw(UART_INTERRUPT_IDENTIFICATION::FifosEnabled)) == 0) {
      Result = 0;
      break;
    }

    WaitForLineStatus(Base, Raw(UART_LINE_STATUS::TransmitterEmpty));
    for (UINTN Sent = 0; Sent < Depth && NumberOfBytes > 0; Sent++) {
      while (!SerialPortCanTransmit(Base)) {
      }
      SerialPortWriteReg(Base, UART_REGISTER::TransmitHolding, *Buffer);
      Buffer++;
      NumberOfBytes--;
    }
  }
  return Result;
}
