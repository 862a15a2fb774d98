// PCI configuration access through the PCI Express window at PcdPciExpressBaseAddress.
// Each write returns the value written; each read-modify-write returns the value it left.
#ifndef PLATFORM_LIBRARY_PCI_LIB_H_
#define PLATFORM_LIBRARY_PCI_LIB_H_

#include <Uefi.h>

// Bus, device, function and register packed as the window lays them out: 4 KiB per function.
#define PCI_LIB_ADDRESS(Bus, Device, Function, Register)                                             \
  (((UINTN)((Bus)&0xFF) << 20) | ((UINTN)((Device)&0x1F) << 15) | ((UINTN)((Function)&0x07) << 12) | \
   ((UINTN)(Register)&0xFFF))

UEFI_C_BEGIN

UINT8 EFIAPI PciRead8(UINTN Address);
UINT16 EFIAPI PciRead16(UINTN Address);
UINT32 EFIAPI PciRead32(UINTN Address);
UINT8 EFIAPI PciWrite8(UINTN Address, UINT8 Value);
UINT16 EFIAPI PciWrite16(UINTN Address, UINT16 Value);
UINT32 EFIAPI PciWrite32(UINTN Address, UINT32 Value);
UINT16 EFIAPI PciOr16(UINTN Address, UINT16 OrData);
UINT16 EFIAPI PciAnd16(UINTN Address, UINT16 AndData);

UEFI_C_END

#endif  // PLATFORM_LIBRARY_PCI_LIB_H_
