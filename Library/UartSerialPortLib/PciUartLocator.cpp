// The PCI UART locator. It follows the configured path from bus 0 and trusts nothing it has not
// read back: each bridge must already route the next bus and window the UART's registers, since
// this code runs before any PCI enumeration it could rely on and assigns no buses or windows.
#include "PciUartLocator.h"

#include <Library/PcdLib.h>
#include <Library/PciLib.h>

#include "UartRegisters.h"

namespace {

// Configuration-space offsets: the common header, then the type-1 (bridge) header.
enum class PCI_REGISTER : UINTN {
  Command = 0x04,
  Bar0 = 0x10,
  SecondaryBus = 0x19,
  SubordinateBus = 0x1A,
  IoBase = 0x1C,
  IoLimit = 0x1D,
  MemoryBase = 0x20,
  MemoryLimit = 0x22,
  IoBaseUpper16 = 0x30,
  IoLimitUpper16 = 0x32,
};

enum class PCI_COMMAND : UINT16 {
  IoSpace = 0x0001,
  MemorySpace = 0x0002,
};

enum class PCI_BAR : UINT32 {
  IoSpace = 0x00000001,
  MemoryAddress = 0xFFFFFFF0,
  IoAddress = 0xFFFFFFF8,  // bits 0-2 dropped, not only the two the BAR reserves
  MemoryType = 0x00000006,
  MemoryType64 = 0x00000004,
};

enum class PCI_BRIDGE_IO : UINT8 {
  Decode32 = 0x01,  // the upper-16 register holds address bits 31:16
};

enum class PCI_BRIDGE_MEMORY : UINT16 {
  Address = 0xFFF0,  // address bits 31:20 in bits 15:4
};

enum class PCI_POWER_CONTROL : UINT16 {
  PowerState = 0x0003,  // 0 is D0
};

constexpr UINTN kBarCount = 6;

// The memory window in the bridge-register format, the I/O window in 4 KiB units.
constexpr UINT16 kInitialMemoryBase = 0x0000;
constexpr UINT16 kInitialMemoryLimit = 0xFFF0;
constexpr UINT32 kInitialIoBase = 0;
constexpr UINT32 kInitialIoLimit = 0xF;

constexpr UINTN Register(UINTN Function, PCI_REGISTER Offset) { return Function + Raw(Offset); }

struct WINDOW {
  UINT32 Base;
  UINT32 Limit;

  // An empty window (limit below base) fits nowhere.
  constexpr bool FitsIn(const WINDOW &Parent) const {
    return Limit >= Base && Base >= Parent.Base && Base <= Parent.Limit && Limit <= Parent.Limit;
  }
  constexpr bool Holds(UINT32 Unit) const { return Unit >= Base && Unit <= Limit; }
};

// One half of a bridge's I/O window: the byte's high nibble is address bits 15:12; bit 0 of the
// byte says whether the upper-16 register extends it with bits 31:16.
UINT32 BridgeIoBound(UINTN Bridge, PCI_REGISTER Low, PCI_REGISTER Upper16) {
  const UINT8 LowByte = PciRead8(Register(Bridge, Low));
  UINT32 Bound = LowByte >> 4;
  if ((LowByte & Raw(PCI_BRIDGE_IO::Decode32)) != 0) {
    Bound |= static_cast<UINT32>(PciRead16(Register(Bridge, Upper16))) << 4;
  }
  return Bound;
}

// Leaves the function in D0 when it has a power-management register. Returns TRUE when it had to
// change the state.
BOOLEAN BringToFullPower(UINTN Function, UINT16 PowerManagementRegister) {
  if (PowerManagementRegister == 0) {
    return FALSE;
  }
  const UINTN Control = Function + PowerManagementRegister;
  if ((PciRead16(Control) & Raw(PCI_POWER_CONTROL::PowerState)) == 0) {
    return FALSE;
  }
  PciAnd16(Control, static_cast<UINT16>(~Raw(PCI_POWER_CONTROL::PowerState)));
  return TRUE;
}

// The first BAR of the wanted kind, 0 when there is none. The upper half of a 64-bit memory BAR
// is not a BAR of its own: in the I/O case an odd upper half would otherwise pass for an I/O BAR
// and be claimed, moving the memory BAR. In the memory case a 64-bit BAR placed above 4 GiB can
// be neither claimed in 32 bits nor reached through a bridge's non-prefetchable window, and its
// low half alone would name some other address: no BAR is taken.
UINTN FindBar(UINTN Uart, BOOLEAN UseMmio) {
  for (UINTN Index = 0; Index < kBarCount; Index++) {
    const UINTN Bar = Register(Uart, PCI_REGISTER::Bar0) + 4 * Index;
    const UINT32 Low = PciRead32(Bar);
    if ((Low & Raw(PCI_BAR::IoSpace)) != 0) {
      if (!UseMmio) {
        return Bar;
      }
      continue;
    }
    const BOOLEAN Wide = (Low & Raw(PCI_BAR::MemoryType)) == Raw(PCI_BAR::MemoryType64) && Index + 1 < kBarCount;
    if (!UseMmio) {
      Index += Wide ? 1 : 0;
      continue;
    }
    if (Wide && PciRead32(Bar + 4) != 0) {
      return 0;
    }
    return Bar;
  }
  return 0;
}

}  // namespace

UINT32 SerialPortClaimBar(UINTN Address, UINT32 Value, UINT32 Mask) {
  const UINT32 Current = PciRead32(Address) & Mask;
  if (Current != 0) {
    return Current;
  }
  // Not read back: a BAR that ignores the write shows up as a UART that does not answer.
  PciWrite32(Address, Value & Mask);
  return Value & Mask;
}

// A table with no terminator inside PCI_UART_PATH_ENTRIES, or with no UART entry before it, names
// no UART: the lookup returns 0 before any access. The firmware build rejects the first; the host
// tests can still set one.
UINTN SerialPortLocatePciUart(VOID) {
  const PCI_UART_DEVICE_INFO *const Path = PcdGet(PcdSerialPciDeviceInfo);
  UINTN Entries = 0;
  while (Entries < PCI_UART_PATH_ENTRIES && Path[Entries].Device != PCI_UART_DEVICE_END) {
    Entries++;
  }
  if (Entries == 0 || Entries == PCI_UART_PATH_ENTRIES) {
    return 0;
  }
  const UINTN Bridges = Entries - 1;
  const BOOLEAN UseMmio = PcdGet(PcdSerialUseMmio);

  // Verify the path without changing it.
  UINTN Bus = 0;
  WINDOW MemoryWindow = {kInitialMemoryBase, kInitialMemoryLimit};
  WINDOW IoWindow = {kInitialIoBase, kInitialIoLimit};
  for (UINTN Index = 0; Index < Bridges; Index++) {
    const UINTN Bridge = PCI_LIB_ADDRESS(Bus, Path[Index].Device, Path[Index].Function, 0);
    const UINT8 Secondary = PciRead8(Register(Bridge, PCI_REGISTER::SecondaryBus));
    const UINT8 Subordinate = PciRead8(Register(Bridge, PCI_REGISTER::SubordinateBus));
    // A secondary bus at or below the bridge's own bus loops back up the path: the next entry
    // would then name a function already walked, and its BAR search would write into a bridge's
    // bus numbers or windows. No enumerated topology has one.
    if (Secondary == 0 || Secondary > Subordinate || Secondary <= Bus) {
      return 0;
    }
    Bus = Secondary;

    WINDOW Window;
    if (UseMmio) {
      Window.Limit = PciRead16(Register(Bridge, PCI_REGISTER::MemoryLimit)) & Raw(PCI_BRIDGE_MEMORY::Address);
      Window.Base = PciRead16(Register(Bridge, PCI_REGISTER::MemoryBase)) & Raw(PCI_BRIDGE_MEMORY::Address);
      if (!Window.FitsIn(MemoryWindow)) {
        return 0;
      }
      MemoryWindow = Window;
    } else {
      Window.Limit = BridgeIoBound(Bridge, PCI_REGISTER::IoLimit, PCI_REGISTER::IoLimitUpper16);
      Window.Base = BridgeIoBound(Bridge, PCI_REGISTER::IoBase, PCI_REGISTER::IoBaseUpper16);
      if (!Window.FitsIn(IoWindow)) {
        return 0;
      }
      IoWindow = Window;
    }
  }

  // The UART's first BAR of the kind the registers are reached by.
  const PCI_UART_DEVICE_INFO &UartEntry = Path[Bridges];
  const UINTN Uart = PCI_LIB_ADDRESS(Bus, UartEntry.Device, UartEntry.Function, 0);
  const UINTN Bar = FindBar(Uart, UseMmio);
  if (Bar == 0) {
    return 0;
  }

  const UINT32 Mask = UseMmio ? Raw(PCI_BAR::MemoryAddress) : Raw(PCI_BAR::IoAddress);
  const UINT32 RegisterBase = SerialPortClaimBar(Bar, static_cast<UINT32>(PcdGet(PcdSerialRegisterBase)), Mask);
  // 0 is the answer for "no UART", never a base: a configured base with no bits inside the mask
  // leaves an unset BAR at 0. Nothing is enabled for it, and no FIFO control goes to address 2.
  if (RegisterBase == 0) {
    return 0;
  }

  // Only the start is compared with the parent's window: the BAR's size is never learnt.
  if (UseMmio ? !MemoryWindow.Holds((RegisterBase >> 16) & Raw(PCI_BRIDGE_MEMORY::Address))
              : !IoWindow.Holds(RegisterBase >> 12)) {
    return 0;
  }

  // The UART first, then the bridges above it. Bus mastering stays off: the UART is only polled.
  const UINT16 Decode = Raw(UseMmio ? PCI_COMMAND::MemorySpace : PCI_COMMAND::IoSpace);
  PciOr16(Register(Uart, PCI_REGISTER::Command), Decode);
  if (BringToFullPower(Uart, UartEntry.PowerManagementRegister)) {
    // A UART coming out of a low-power state may have lost its FIFO setting: put it back before
    // anything is sent.
    // The reset bits stay out; they would discard whatever the FIFOs still hold.
    SerialPortWriteReg(RegisterBase, UART_REGISTER::FifoControl,
                       static_cast<UINT8>(PcdGet(PcdSerialFifoControl) & Raw(UART_FIFO_CONTROL::Programmable)));
  }

  Bus = 0;
  for (UINTN Index = 0; Index < Bridges; Index++) {
    const UINTN Bridge = PCI_LIB_ADDRESS(Bus, Path[Index].Device, Path[Index].Function, 0);
    PciOr16(Register(Bridge, PCI_REGISTER::Command), Decode);
    BringToFullPower(Bridge, Path[Index].PowerManagementRegister);
    Bus = PciRead8(Register(Bridge, PCI_REGISTER::SecondaryBus));
  }

  return RegisterBase;
}
