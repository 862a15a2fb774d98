// Configuration space through the memory-mapped PCI Express window: each function's 4 KiB sits at
// PcdPciExpressBaseAddress + PCI_LIB_ADDRESS(bus, device, function, 0).
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/PciLib.h>

static inline UINTN WindowAddress(UINTN Address) {
  // Bits above the 28 that PCI_LIB_ADDRESS defines would leave the window.
  return static_cast<UINTN>(PcdGetVariable(PcdPciExpressBaseAddress)) + (Address & 0x0FFFFFFF);
}

UINT8 EFIAPI PciRead8(UINTN Address) { return MmioRead8(WindowAddress(Address)); }
UINT16 EFIAPI PciRead16(UINTN Address) { return MmioRead16(WindowAddress(Address)); }
UINT32 EFIAPI PciRead32(UINTN Address) { return MmioRead32(WindowAddress(Address)); }
UINT8 EFIAPI PciWrite8(UINTN Address, UINT8 Value) { return MmioWrite8(WindowAddress(Address), Value); }
UINT16 EFIAPI PciWrite16(UINTN Address, UINT16 Value) { return MmioWrite16(WindowAddress(Address), Value); }
UINT32 EFIAPI PciWrite32(UINTN Address, UINT32 Value) { return MmioWrite32(WindowAddress(Address), Value); }

UINT16 EFIAPI PciOr16(UINTN Address, UINT16 OrData) {
  return PciWrite16(Address, static_cast<UINT16>(PciRead16(Address) | OrData));
}

UINT16 EFIAPI PciAnd16(UINTN Address, UINT16 AndData) {
  return PciWrite16(Address, static_cast<UINT16>(PciRead16(Address) & AndData));
}
